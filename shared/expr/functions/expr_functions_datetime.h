#pragma once

#include "shared/expr/expr_environment.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// DATE, TIME, NOW, DAY, WEEK, MONTH, YEAR, DAYOFWEEK, DAYSINMONTH, LASTWEEKDAY,
// INCMONTH, ENCODEDATE and ENCODETIME. The current time comes from the
// environment's clock.
const std::vector<const TRPNFunctionClass*>& DateTimeFunctionClasses();

} // namespace ferro
