/*
 * Gathers the scalar function classes of six groups into a map by name. It then registers them
 * into the environment in the fixed order of kOrder, so registration order does not depend on how
 * the groups list them. Aggregates follow when requested, and the hook runs last.
 */
#include "shared/expr/functions/expr_functions.h"

#include <map>
#include <string_view>

namespace ferro {

void RegisterFunctions(TdsExprEnvironment& environment, bool withAggregates,
                       const RegisterFunctionsHook& hook) {
    // Only the scalar names listed here are registered; a name found in no group makes at() throw
    // std::out_of_range.
    static constexpr std::string_view kOrder[] = {
        "ABS",       "CEIL",         "CAPITALIZE", "CHECKDIGIT",  "CHR",       "COPY",
        "CSVCOL",    "DATE",         "DATETOSTR",  "DAY",         "DAYOFWEEK", "DAYSINMONTH",
        "DIV",       "ENCODEDATE",   "ENCODETIME", "ENVVAR",      "FLOOR",     "FORMAT",
        "GUARD",     "GUID",         "IF",         "INCMONTH",    "INCSTRING", "ISDATE",
        "ISNULL",    "ISNUM",        "ISTIME",     "LASTWEEKDAY", "LEN",       "LOWER",
        "MOD",       "MONTH",        "NEWLINE",    "NOW",         "NUMTOSTR",  "PAD",
        "POS",       "QUOTE",        "RANDOM",     "REPLACE",     "ROUND",     "ROUNDTO",
        "SQLENCODE", "STRINGOFCHAR", "STRTODATE",  "STRTONUM",    "STRTOTIME", "TIME",
        "TIMETOSTR", "TRIM",         "TRUNC",      "UPPER",       "URLENCODE", "UTF8DECODE",
        "WEEK",      "YEAR"};
    std::map<std::string_view, const TRPNFunctionClass*> scalars;
    for (const auto* group :
         {&ControlFunctionClasses(), &DateTimeFunctionClasses(), &ConversionFunctionClasses(),
          &StringFunctionClasses(), &MathFunctionClasses(), &SystemFunctionClasses()})
        for (const TRPNFunctionClass* cls : *group)
            scalars.emplace(cls->FunctionName, cls);
    for (std::string_view name : kOrder)
        environment.RegisterFunction(*scalars.at(name));
    if (withAggregates)
        for (const TRPNFunctionClass* cls : AggregateFunctionClasses())
            environment.RegisterFunction(*cls);
    // The hook runs after every built-in is registered, so it sees them all.
    if (hook)
        hook(environment);
}

} // namespace ferro
