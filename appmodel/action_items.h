#pragma once

// The small records that some actions hold as collections: the field lists
// of the save and search actions, the split fields of the search action, the
// trigger entries of the trigger-switch action and the label tags of the
// print action. The owning action packs them into its own line.

#include "shared/persistent.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ferro {

// One field of a save or search action.
class TKesField : public TPublished<TKesField, TCollectionItem> {
public:
    static TClassDecl Published();

    bool Enabled = false;
    std::string DisplayName;
    std::string LocalName;
    std::string ActionName;
    std::string CdsId;
    std::string DataType;
    std::int32_t Size = 0;
};

class TKesFields : public TCollectionOf<TKesField> {
public:
    using TCollectionOf::TCollectionOf;
    // The first field whose DisplayName equals Name exactly; nullptr when none.
    TKesField* FindField(std::string_view Name) const;
};

// One part of a split value of the search action.
class TSplitField : public TPublished<TSplitField, TCollectionItem> {
public:
    static TClassDecl Published();

    std::string Name;
    std::string Separator;
    bool Dec = false;
    bool Delete = false;
};

using TSplitFields = TCollectionOf<TSplitField>;

// One trigger that the trigger-switch action switches on or off.
class TTriggerProp : public TPublished<TTriggerProp, TCollectionItem> {
public:
    static TClassDecl Published();

    std::string Name;
    bool Activate = false;
    bool Deactivate = false;
};

class TTriggerProps : public TCollectionOf<TTriggerProp> {
public:
    using TCollectionOf::TCollectionOf;
    // The first entry whose Name equals Name exactly; nullptr when none.
    TTriggerProp* Find(std::string_view Name) const;
};

// One tag of a printed label.
class TPrintTag : public TPublished<TPrintTag, TCollectionItem> {
public:
    static TClassDecl Published();

    bool Enabled = false;
    std::string TagName;
    std::string ActionValue;
};

class TPrintTags : public TCollectionOf<TPrintTag> {
public:
    using TCollectionOf::TCollectionOf;
    // The first tag whose TagName equals Name exactly; nullptr when none.
    TPrintTag* FindTag(std::string_view Name) const;
};

} // namespace ferro
