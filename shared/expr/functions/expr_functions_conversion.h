#pragma once

#include "shared/expr/expr_environment.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// ISNUM, ISDATE, ISTIME, STRTONUM, STRTODATE, STRTOTIME, NUMTOSTR, DATETOSTR,
// TIMETOSTR and FORMAT.
const std::vector<const TRPNFunctionClass*>& ConversionFunctionClasses();

// Reads a number whatever its separators: the rightmost decimal or thousands
// separator is the decimal point, other separators are dropped. Raises
// std::runtime_error "Invalid number <text>." when nothing reads it.
double LenientStrToFloat(std::u16string_view text, const FormatSettings& settings);
// Reads a date of three numbers in any common order: a part above 1000 is the
// year, a part above 12 the day; otherwise the order of the short date format.
// Raises std::runtime_error "Cannot find two separators in the string." or a
// conversion error.
TDateTime LenientStrToDate(std::u16string_view text, const FormatSettings& settings);

} // namespace ferro
