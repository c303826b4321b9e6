#pragma once

#include "shared/expr/expr_environment.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// GUARD, IF and ISNULL: the functions that decide which arguments count.
const std::vector<const TRPNFunctionClass*>& ControlFunctionClasses();

} // namespace ferro
