/*
 * Declares the published properties of the four collection item records for form-file text and
 * implements the name lookups of their collections. All three lookups share FindFirst, which scans
 * the items in index order and compares one string member exactly. So the first of several equal
 * names wins, and letter case matters.
 */
#include "appmodel/actions/action_items.h"

namespace ferro {

namespace {

// Key is a pointer to a string member of the item type, read for each item through items.*key. The
// final return casts nullptr to the type of &items.Items(0), so both return statements agree on
// the deduced pointer type.
template <class Collection, class Key>
auto* FindFirst(const Collection& items, std::string_view name, Key key) {
    for (int i = 0; i < items.Count(); ++i)
        if (items.Items(i).*key == name)
            return &items.Items(i);
    return static_cast<decltype(&items.Items(0))>(nullptr);
}

} // namespace

ClassDecl TKesField::Published() {
    // Size alone carries Default(0), so a new field whose strings are empty stores only Enabled,
    // as the item tests check.
    return {"TKesField",
            {
                Prop("Enabled", &TKesField::Enabled),
                Prop("DisplayName", &TKesField::DisplayName),
                Prop("LocalName", &TKesField::LocalName),
                Prop("ActionName", &TKesField::ActionName),
                Prop("CdsId", &TKesField::CdsId),
                Prop("DataType", &TKesField::DataType),
                Prop("Size", &TKesField::Size, Default(0)),
            }};
}

TKesField* TKesFields::FindField(std::string_view Name) const {
    return FindFirst(*this, Name, &TKesField::DisplayName);
}

ClassDecl TSplitField::Published() {
    return {"TSplitField",
            {
                Prop("Name", &TSplitField::Name),
                Prop("Separator", &TSplitField::Separator),
                Prop("Dec", &TSplitField::Dec),
                Prop("Delete", &TSplitField::Delete),
            }};
}

ClassDecl TTriggerProp::Published() {
    return {"TTriggerProp",
            {
                Prop("Name", &TTriggerProp::Name),
                Prop("Activate", &TTriggerProp::Activate),
                Prop("Deactivate", &TTriggerProp::Deactivate),
            }};
}

TTriggerProp* TTriggerProps::Find(std::string_view Name) const {
    return FindFirst(*this, Name, &TTriggerProp::Name);
}

ClassDecl TPrintTag::Published() {
    return {"TPrintTag",
            {
                Prop("Enabled", &TPrintTag::Enabled),
                Prop("TagName", &TPrintTag::TagName),
                Prop("ActionValue", &TPrintTag::ActionValue),
            }};
}

TPrintTag* TPrintTags::FindTag(std::string_view Name) const {
    return FindFirst(*this, Name, &TPrintTag::TagName);
}

} // namespace ferro
