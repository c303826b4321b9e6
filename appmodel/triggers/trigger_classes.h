#pragma once

#include "shared/forms/class_registry.h"

#include <vector>

namespace ferro {

// The trigger classes that form-file text may create, with their container;
// each class joins by one line.
std::vector<RegisteredClass> TriggerClasses();

} // namespace ferro
