#pragma once

#include "shared/forms/class_registry.h"

#include <vector>

namespace ferro {

// The action classes that form-file text may create, with their container
// and copy holders: each class joins by one line in its group's list.
std::vector<RegisteredClass> ActionClasses();

// The visible actions (in visible/).
std::vector<RegisteredClass> VisibleActionClasses();

} // namespace ferro
