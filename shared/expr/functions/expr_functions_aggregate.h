#pragma once

#include "shared/expr/expr_environment.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// The aggregates SUM, COUNT, MAX, MIN and AVERAGE.
const std::vector<const TRPNFunctionClass*>& AggregateFunctionClasses();

} // namespace ferro
