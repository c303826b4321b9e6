#pragma once

#include "shared/expr/expr_environment.h"
#include "shared/expr/functions/expr_functions_aggregate.h"
#include "shared/expr/functions/expr_functions_control.h"
#include "shared/expr/functions/expr_functions_conversion.h"
#include "shared/expr/functions/expr_functions_datetime.h"
#include "shared/expr/functions/expr_functions_math.h"
#include "shared/expr/functions/expr_functions_string.h"
#include "shared/expr/functions/expr_functions_system.h"

#include <functional>
#include <vector>

namespace ferro {

// Called by RegisterFunctions after the built-in functions, so that a host
// can add functions of its own.
using RegisterFunctionsHook = std::function<void(TdsExprEnvironment& environment)>;

// Registers the 56 built-in scalar functions and, with withAggregates, the
// five aggregates SUM, MAX, MIN, AVERAGE and COUNT; then calls the hook.
void RegisterFunctions(TdsExprEnvironment& environment, bool withAggregates,
                       const RegisterFunctionsHook& hook = nullptr);

} // namespace ferro
