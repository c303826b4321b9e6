#pragma once

#include "shared/persistent.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ferro {

// One class that form-file text may create by the name after "object".
struct TRegisteredClass {
    std::string_view Name;
    const TClassInfo* Info = nullptr;
    std::function<std::unique_ptr<TComponent>()> Create;
};

template <class T>
TRegisteredClass RegisterClass() {
    static_assert(std::is_base_of_v<TComponent, T>, "only components are registered");
    return {T::StaticClass().Name(), &T::StaticClass(), [] { return std::make_unique<T>(); }};
}

// The classes that form-file text can create, built once from one explicit
// list and never changed afterwards. Class names compare ignoring letter case.
class TClassRegistry {
public:
    // Throws std::logic_error when a name is registered twice.
    TClassRegistry(std::initializer_list<TRegisteredClass> Classes);
    explicit TClassRegistry(std::vector<TRegisteredClass> Classes);

    // nullptr for a class that is not registered.
    const TRegisteredClass* FindClass(std::string_view Name) const;
    const std::vector<TRegisteredClass>& Classes() const { return classes_; }

private:
    std::vector<TRegisteredClass> classes_;
    std::unordered_map<std::string, std::size_t> index_;
};

} // namespace ferro
