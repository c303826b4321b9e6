/*
 * Builds a lookup index once from the class list, rejecting bad entries, and answers lookups
 * through it. The index maps each name's IdentKey to that entry's position in the list.
 */
#include "shared/forms/class_registry.h"

#include <stdexcept>

namespace ferro {

ClassRegistry::ClassRegistry(std::initializer_list<RegisteredClass> Classes)
    : ClassRegistry(std::vector<RegisteredClass>(Classes)) {}

ClassRegistry::ClassRegistry(std::vector<RegisteredClass> Classes) : classes_(std::move(Classes)) {
    for (std::size_t i = 0; i < classes_.size(); ++i) {
        if (!classes_[i].Create || classes_[i].Name.empty())
            throw std::logic_error("A class without a name or a factory cannot be registered");
        // emplace fails when the key is already present. The error then shows the later entry's
        // name exactly as it was given.
        if (!index_.emplace(IdentKey(classes_[i].Name), i).second)
            throw std::logic_error("Class " + std::string(classes_[i].Name) +
                                   " is already registered");
    }
}

const RegisteredClass* ClassRegistry::FindClass(std::string_view Name) const {
    auto found = index_.find(IdentKey(Name));
    // The pointer refers into classes_, which nothing changes after construction.
    return found == index_.end() ? nullptr : &classes_[found->second];
}

} // namespace ferro
