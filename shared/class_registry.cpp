/*
 * Builds a fixed table of creatable classes from a list, checking each entry and indexing it by
 * the IdentKey of its name. Lookups go through that index to the entry stored in the vector.
 */
#include "shared/class_registry.h"

#include <stdexcept>

namespace ferro {

TClassRegistry::TClassRegistry(std::initializer_list<TRegisteredClass> Classes)
    : TClassRegistry(std::vector<TRegisteredClass>(Classes)) {}

TClassRegistry::TClassRegistry(std::vector<TRegisteredClass> Classes)
    : classes_(std::move(Classes)) {
    // An entry with no factory or an empty name, or a second entry whose name gives the same key,
    // makes construction throw.
    for (std::size_t i = 0; i < classes_.size(); ++i) {
        if (!classes_[i].Create || classes_[i].Name.empty())
            throw std::logic_error("A class without a name or a factory cannot be registered");
        if (!index_.emplace(IdentKey(classes_[i].Name), i).second)
            throw std::logic_error("Class " + std::string(classes_[i].Name) +
                                   " is already registered");
    }
}

const TRegisteredClass* TClassRegistry::FindClass(std::string_view Name) const {
    auto found = index_.find(IdentKey(Name));
    // The index holds positions, so the pointer refers into classes_, which nothing here changes
    // after construction.
    return found == index_.end() ? nullptr : &classes_[found->second];
}

} // namespace ferro
