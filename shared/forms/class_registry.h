#pragma once

#include "shared/forms/persistent.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ferro {

// One class that form-file text may create by the name after "object".
struct RegisteredClass {
    std::string_view Name;
    const ClassInfo* Info = nullptr;
    std::function<std::unique_ptr<TComponent>()> Create;
};

template <class T>
RegisteredClass RegisterClass() {
    static_assert(std::is_base_of_v<TComponent, T>, "only components are registered");
    return {T::StaticClass().Name(), &T::StaticClass(), [] { return std::make_unique<T>(); }};
}

// The classes that form-file text can create, built once from one explicit
// list and never changed afterwards. Class names compare ignoring letter case.
class ClassRegistry {
public:
    // Throws std::logic_error when a name is registered twice.
    ClassRegistry(std::initializer_list<RegisteredClass> Classes);
    explicit ClassRegistry(std::vector<RegisteredClass> Classes);

    // nullptr for a class that is not registered.
    const RegisteredClass* FindClass(std::string_view Name) const;
    const std::vector<RegisteredClass>& Classes() const { return classes_; }

private:
    std::vector<RegisteredClass> classes_;
    std::unordered_map<std::string, std::size_t> index_;
};

} // namespace ferro
