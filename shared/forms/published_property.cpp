/*
 * Implements name folding and the runtime rules of the property table: whether a property can be
 * set, whether the writer stores it, and how a class's table is built by copying its parent's and
 * applying its own entries by folded name.
 */
#include "shared/forms/published_property.h"

#include "shared/text/ascii.h"
#include "shared/text/string_utils.h"

namespace ferro {

std::string IdentKey(std::string_view Name) {
    std::string key(Name);
    for (char& c : key) {
        // At the first non-ASCII byte the whole name is folded anew, and the lowercasing done so
        // far is discarded.
        if (static_cast<unsigned char>(c) >= 0x80)
            return FoldCase(Name);
        c = AsciiToLower(c);
    }
    return key;
}

bool SameIdent(std::string_view A, std::string_view B) {
    // Exact equality skips building both keys.
    return A == B || IdentKey(A) == IdentKey(B);
}

bool PropInfo::Writable() const {
    switch (Kind) {
    case PropKind::Object:
    case PropKind::Collection:
        // Objects and collections are assigned in place through GetObject, so they need no setter;
        // ReadOnly alone blocks them.
        return !ReadOnly && static_cast<bool>(GetObject);
    case PropKind::Float:
        return static_cast<bool>(SetFloat);
    case PropKind::String:
    case PropKind::Binary:
        return static_cast<bool>(SetString);
    case PropKind::StringList:
        return !ReadOnly && static_cast<bool>(SetStrings);
    default:
        return static_cast<bool>(SetOrdinal);
    }
}

bool PropInfo::IsStored(const TPersistent& Instance) const {
    if (NeverStored || !Writable())
        return false;
    if (StoredPredicate && !StoredPredicate(Instance))
        return false;
    switch (Kind) {
    case PropKind::Float:
        return GetFloat(Instance) != FloatDefault;
    case PropKind::String:
    case PropKind::Binary:
        return !GetString(Instance).empty();
    case PropKind::StringList:
        return !GetStrings(Instance).empty();
    case PropKind::Object:
    case PropKind::Collection:
        return GetObject(Instance) != nullptr;
    default:
        // Without a Default the value is always stored; Tag, with Default(0), is stored only when
        // it is not 0.
        return !OrdinalDefault || GetOrdinal(Instance) != *OrdinalDefault;
    }
}

ClassInfo::ClassInfo(std::string_view Name, const ClassInfo* Parent, std::vector<PropInfo> Own)
    : name_(Name), parent_(Parent) {
    if (parent_ != nullptr) {
        // Starting from copies of the parent's list and index keeps the inherited properties
        // first, in the parent's order.
        properties_ = parent_->properties_;
        index_ = parent_->index_;
    }
    for (PropInfo& p : Own) {
        std::string key = IdentKey(p.Name);
        auto found = index_.find(key);
        if (found != index_.end()) {
            // A name declared again in any letter case, such as "tag" for an inherited "Tag",
            // replaces the entry in its slot, so the order is kept.
            properties_[found->second] = std::move(p);
        } else {
            index_.emplace(std::move(key), properties_.size());
            properties_.push_back(std::move(p));
        }
    }
}

const PropInfo* ClassInfo::FindProperty(std::string_view Name) const {
    auto found = index_.find(IdentKey(Name));
    return found == index_.end() ? nullptr : &properties_[found->second];
}

bool ClassInfo::InheritsFrom(const ClassInfo& Other) const {
    for (const ClassInfo* c = this; c != nullptr; c = c->parent_)
        if (c == &Other)
            return true;
    return false;
}

} // namespace ferro
