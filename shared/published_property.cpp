#include "shared/published_property.h"

#include "shared/string_utils.h"

namespace ferro {

std::string IdentKey(std::string_view Name) {
    std::string key(Name);
    for (char& c : key) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return FoldCase(Name);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

bool SameIdent(std::string_view A, std::string_view B) {
    return A == B || IdentKey(A) == IdentKey(B);
}

bool TPropInfo::Writable() const {
    switch (Kind) {
    case TPropKind::Object:
    case TPropKind::Collection:
        return !ReadOnly && static_cast<bool>(GetObject);
    case TPropKind::Float:
        return static_cast<bool>(SetFloat);
    case TPropKind::String:
    case TPropKind::Binary:
        return static_cast<bool>(SetString);
    case TPropKind::StringList:
        return !ReadOnly && static_cast<bool>(SetStrings);
    default:
        return static_cast<bool>(SetOrdinal);
    }
}

bool TPropInfo::IsStored(const TPersistent& Instance) const {
    if (NeverStored || !Writable())
        return false;
    if (StoredPredicate && !StoredPredicate(Instance))
        return false;
    switch (Kind) {
    case TPropKind::Float:
        return GetFloat(Instance) != FloatDefault;
    case TPropKind::String:
    case TPropKind::Binary:
        return !GetString(Instance).empty();
    case TPropKind::StringList:
        return !GetStrings(Instance).empty();
    case TPropKind::Object:
    case TPropKind::Collection:
        return GetObject(Instance) != nullptr;
    default:
        return !OrdinalDefault || GetOrdinal(Instance) != *OrdinalDefault;
    }
}

TClassInfo::TClassInfo(std::string_view Name, const TClassInfo* Parent, std::vector<TPropInfo> Own)
    : name_(Name), parent_(Parent) {
    if (parent_ != nullptr) {
        properties_ = parent_->properties_;
        index_ = parent_->index_;
    }
    for (TPropInfo& p : Own) {
        std::string key = IdentKey(p.Name);
        auto found = index_.find(key);
        if (found != index_.end()) {
            properties_[found->second] = std::move(p);
        } else {
            index_.emplace(std::move(key), properties_.size());
            properties_.push_back(std::move(p));
        }
    }
}

const TPropInfo* TClassInfo::FindProperty(std::string_view Name) const {
    auto found = index_.find(IdentKey(Name));
    return found == index_.end() ? nullptr : &properties_[found->second];
}

bool TClassInfo::InheritsFrom(const TClassInfo& Other) const {
    for (const TClassInfo* c = this; c != nullptr; c = c->parent_)
        if (c == &Other)
            return true;
    return false;
}

} // namespace ferro
