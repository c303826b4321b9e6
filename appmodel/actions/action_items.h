#pragma once

// The small records that some actions hold as collections: the field lists
// of the save and search actions, the split fields of the search action, the
// trigger entries of the trigger-switch action and the label tags of the
// print action. The owning action packs them into its own line.

#include "shared/forms/persistent.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ferro {

// One field of a save or search action.
class TKesField : public PublishedClass<TKesField, TCollectionItem> {
public:
    static ClassDecl Published();

    bool Enabled = false;
    std::string DisplayName;
    std::string LocalName;
    std::string ActionName;
    std::string CdsId;
    std::string DataType;
    std::int32_t Size = 0;
};

class TKesFields : public CollectionOf<TKesField> {
public:
    using CollectionOf::CollectionOf;
    // The first field whose DisplayName equals Name exactly; nullptr when none.
    TKesField* FindField(std::string_view Name) const;
};

// One part of a split value of the search action.
class TSplitField : public PublishedClass<TSplitField, TCollectionItem> {
public:
    static ClassDecl Published();

    std::string Name;
    std::string Separator;
    bool Dec = false;
    bool Delete = false;
};

using TSplitFields = CollectionOf<TSplitField>;

// One trigger that the trigger-switch action switches on or off.
class TTriggerProp : public PublishedClass<TTriggerProp, TCollectionItem> {
public:
    static ClassDecl Published();

    std::string Name;
    bool Activate = false;
    bool Deactivate = false;
};

class TTriggerProps : public CollectionOf<TTriggerProp> {
public:
    using CollectionOf::CollectionOf;
    // The first entry whose Name equals Name exactly; nullptr when none.
    TTriggerProp* Find(std::string_view Name) const;
};

// One tag of a printed label.
class TPrintTag : public PublishedClass<TPrintTag, TCollectionItem> {
public:
    static ClassDecl Published();

    bool Enabled = false;
    std::string TagName;
    std::string ActionValue;
};

class TPrintTags : public CollectionOf<TPrintTag> {
public:
    using CollectionOf::CollectionOf;
    // The first tag whose TagName equals Name exactly; nullptr when none.
    TPrintTag* FindTag(std::string_view Name) const;
};

} // namespace ferro
