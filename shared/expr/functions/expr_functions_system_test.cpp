/*
 * Checks CHECKDIGIT results and its error text. Checks ENVVAR on a variable set with UTF-8 bytes,
 * which must come back as the matching UTF-16 text, and on one left unset.
 */
#include "expr_test_support.h"
#include "shared/expr/functions/expr_functions_system.h"

#include <cstdlib>

namespace ferro {
namespace {

class SystemFunctions : public ExprFixture {};

TEST_F(SystemFunctions, Table) {
    ::setenv("FERRO_EXPR_TEST", "v\xc3\xa4lue", 1);
    ::unsetenv("FERRO_EXPR_UNSET");
    const ExprCase cases[] = {
        {"CHECKDIGIT('123')", ExprValue(u"6")},
        {"CHECKDIGIT('')", ExprValue(u"0")},
        {"CHECKDIGIT('400638133393')", ExprValue(u"1")}, // the EAN-13 4006381333931
        {"CHECKDIGIT('12a')", {}, "'a' is not a valid integer value"},
        {"ENVVAR('FERRO_EXPR_TEST')", ExprValue(u"v\u00e4lue")},
        {"ENVVAR('FERRO_EXPR_UNSET')", ExprValue(u"")},
    };
    CheckAll(cases);
}

} // namespace
} // namespace ferro
