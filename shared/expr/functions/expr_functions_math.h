#pragma once

#include "shared/expr/expr_environment.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// ABS, DIV, MOD, ROUND, CEIL, FLOOR, TRUNC, ROUNDTO and RANDOM. Rounding to an
// integer takes halves to the even neighbour.
const std::vector<const TRPNFunctionClass*>& MathFunctionClasses();

} // namespace ferro
