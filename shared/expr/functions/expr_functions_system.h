#pragma once

#include "shared/expr/expr_environment.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// CHECKDIGIT and ENVVAR.
const std::vector<const TRPNFunctionClass*>& SystemFunctionClasses();

} // namespace ferro
