/*
 * Checks how many functions RegisterFunctions puts into an environment, that its hook runs once
 * and cannot replace a built-in, and that the texts of sample function classes match word for
 * word.
 */
#include "expr_test_support.h"
#include "shared/expr/functions/expr_functions.h"

namespace ferro {
namespace {

TEST(RegisterFunctions, RegistersAllBuiltIns) {
    TdsExprEnvironment scalars;
    RegisterFunctions(scalars, false);
    EXPECT_EQ(scalars.FunctionList().size(), 56u);

    TdsExprEnvironment all;
    int hookCalls = 0;
    const TRPNFunctionClass custom{"ABS",  "Mine", "", "", "", &CreateFunction<TRPNFunction>,
                                   nullptr};
    RegisterFunctions(all, true, [&](TdsExprEnvironment& env) {
        ++hookCalls;
        env.RegisterFunction(custom); // too late: the built-in ABS stays
    });
    EXPECT_EQ(hookCalls, 1);
    // This is five more than with the flag false.
    ASSERT_EQ(all.FunctionList().size(), 61u);
    // Each name must be strictly less than the next, so the list is sorted and no name, ABS
    // included, appears twice.
    for (std::size_t i = 1; i < all.FunctionList().size(); ++i)
        EXPECT_LT(all.FunctionList()[i - 1].Name, all.FunctionList()[i].Name);

    TdsRPNExpr expr;
    // The upper-case ABS is found through a lower-case name. Its Math group shows it is the
    // built-in class, not the hook's Mine one.
    const auto abs = all.FindFunction(expr, u"abs");
    ASSERT_NE(abs, nullptr);
    EXPECT_EQ(abs->Class().Group, "Math");
}

TEST(RegisterFunctions, ClassTexts) {
    TdsExprEnvironment env;
    RegisterFunctions(env, true);
    // Indexes the registered classes by name so that each case below can reach its class directly.
    std::map<std::string, const TRPNFunctionClass*> byName;
    for (const auto& entry : env.FunctionList())
        byName[entry.Name] = entry.Item->CClass;
    struct Case {
        const char* name;
        const char* group;
        const char* types;
        const char* paramNames;
        const char* description;
    } cases[] = {
        {"IF", "Logical", "BAA", "logicaltest; value if true; value if false",
         "Returns one value if a condition you specify evaluates to TRUE and another value if it "
         "evaluates to FALSE."},
        {"GUARD", "System", "AA", "default value; error value",
         "Returns the first value if it evaluates without errors otherwise returns the second "
         "value."},
        {"LASTWEEKDAY", "Date & Time", "N", "week day (0-Monday, 1-Tuesday,...6-Sunday",
         "Returns date of the last given week day"},
        {"FORMAT", "Convert", "SV", "format; value", "Formats given value with given format."},
        {"PAD", "String", "SSSN", "string; character; side; length",
         "Returns padded string with given length, character and side (L or R)."},
        {"ROUNDTO", "Math", "NN", "",
         "Rounds a floating-point value to a specified digit or power of ten using \"Banker's "
         "rounding\"."},
        {"ENVVAR", "System", "S", "", "Returns the value of the given environment variable name."},
        {"COUNT", "Math", "N", "", "Counts given values"},
        {"DATE", "Date & Time", "", "", "Returns current date."},
    };
    for (const Case& c : cases) {
        // This is asserted first because operator[] on a missing name would insert a null pointer,
        // which the next line dereferences.
        ASSERT_TRUE(byName.count(c.name)) << c.name;
        const TRPNFunctionClass& cls = *byName[c.name];
        EXPECT_EQ(cls.Group, c.group) << c.name;
        EXPECT_EQ(cls.ParamTypes, c.types) << c.name;
        EXPECT_EQ(cls.ParamNames, c.paramNames) << c.name;
        EXPECT_EQ(cls.Description, c.description) << c.name;
    }
}

} // namespace
} // namespace ferro
