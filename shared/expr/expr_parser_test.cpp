/*
 * Tests how expressions are tokenized and compiled into postfix item lists. It covers token types
 * and texts, operator precedence and unary signs, literal values, the decimal separator, parse
 * error messages, and the order in which names resolve to functions, the expression's own
 * variables or the host. A fixture registers two functions in an environment. Its helpers prepare
 * a text and render either the resulting item list or the error message as one string to compare.
 */
#include "shared/expr/expr_environment.h"
#include "shared/expr/expr_parser.h"
#include "shared/text/unicode_text.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

// Two stand-in functions: one without and one with three arguments.
const TRPNFunctionClass kNoArgs{"DATE", "Test", "", "", "", &CreateFunction<TRPNFunction>, nullptr};
// IF's argument description has three characters, and the Errors cases show that calls with two or
// four arguments fail, while three parse.
const TRPNFunctionClass kThreeArgs{"IF",   "Test", "BAA", "", "", &CreateFunction<TRPNFunction>,
                                   nullptr};

class Parser : public ::testing::Test {
protected:
    // Every test starts with DATE and IF known to the environment; the last test shows that an
    // expression without an environment finds no function at all.
    Parser() {
        env.RegisterFunction(kNoArgs);
        env.RegisterFunction(kThreeArgs);
        expr.SetEnvironment(&env);
    }

    // The item list as text: strings quoted, fields in brackets, signs as u+ u-.
    std::string Items(const std::string& text) {
        // Prepare throws on a parse error, so Items is only used for texts that compile; Error
        // handles the others.
        expr.SetExpressionUtf8(text);
        expr.Prepare();
        return Listing();
    }
    std::string Listing() {
        std::string out;
        for (const auto& item : expr.RPNList()) {
            if (!out.empty())
                out += " ";
            // Markers are applied in order: a data field gets brackets, a string literal gets
            // quotes, and signs become u+ and u- to tell them from the two-operand + and -, which
            // share the same text.
            std::string s = Utf16ToUtf8(item->GetString());
            if (item->ObjectType() == TRPNObjectType::otDataField)
                s = "[" + s + "]";
            // Only string values get quotes, so a bare True in a case is the boolean literal
            // rendered by its own text.
            if (auto* op = dynamic_cast<TRPNOperand*>(item.get()); op && op->Value.IsString())
                s = "'" + s + "'";
            if (auto* op = dynamic_cast<TRPNOperator*>(item.get())) {
                if (op->OperatorType == ttUnaryPlus)
                    s = "u+";
                if (op->OperatorType == ttUnaryMinus)
                    s = "u-";
            }
            out += s;
        }
        return out;
    }
    std::string Error(const std::string& text) {
        expr.SetExpressionUtf8(text);
        try {
            expr.Prepare();
        } catch (const EExprException& e) {
            // An EExprException yields just its message, while any other std exception, such as a
            // failed number or date conversion, gets an other: prefix so the cases can tell the
            // two apart.
            return e.what();
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
        return "no error";
    }

    TdsExprEnvironment env;
    TdsRPNExpr expr;
};

TEST_F(Parser, Tokens) {
    // The euro sign between ';' and _x checks that characters above 255 are skipped.
    const std::u16string text =
        u"a.b ANDY and Or not True false 'it''s' \"x y\" [A B] 12.5 1.2.3 /= %= <= <> >= "
        u"< > = * / + - ( ) ; \u20ac _x % #!";
    // The tokenizer is driven directly, one NextToken per expected entry, without Prepare.
    TdsRPNParser parser(text);
    parser.FOwner = &expr;
    struct Expected {
        std::uint16_t type;
        const char* token;
    } expected[] = {
        {ttIdentifier, "a.b"},
        {ttIdentifier, "ANDY"},
        {ttAnd, "and"},
        {ttOr, "Or"},
        {ttNot, "not"},
        {ttBoolean, "TRUE"},
        {ttBoolean, "FALSE"},
        {ttString, "it's"},
        {ttDate, "x y"},
        {ttDataField, "A B"},
        {ttNumber, "12.5"},
        {ttNumber, "1.2.3"},
        {ttDivideAssign, "/="},
        {ttModuloAssign, "%="},
        {ttLessEqual, "<="},
        {ttNotEqual, "<>"},
        {ttGreaterEqual, ">="},
        {ttLess, "<"},
        {ttGreater, ">"},
        {ttEqual, "="},
        {ttMultiply, "*"},
        {ttDivide, "/"},
        {ttPlus, "+"},
        {ttMinus, "-"},
        {ttLeftParenthesis, "("},
        {ttRightParenthesis, ")"},
        {ttSeparator, ";"},
        // a character above 255 is skipped like a blank
        {ttIdentifier, "_x"},
        // a single "%" keeps the type before it
        {ttIdentifier, "%"},
        // any other character: the rest of the text, one character consumed
        {ttNone, "#!"},
        {ttNone, "!"},
        {ttEOF, "EOF"},
        {ttEOF, "EOF"},
    };
    // The two final EOF entries show that reading past the end keeps returning EOF.
    for (const Expected& e : expected) {
        parser.NextToken();
        EXPECT_EQ(parser.TokenType(), e.type) << e.token;
        EXPECT_EQ(Utf16ToUtf8(parser.Token()), e.token);
    }
}

TEST_F(Parser, PostfixOrder) {
    // Qty serves the IF case; a, b and c are added further down but still before the loop, so
    // every case sees them.
    expr.Variables().Add("Qty", ExprValue(2));
    struct Case {
        const char* text;
        const char* items;
    } cases[] = {
        {"1 + 2 * 3", "1 2 3 * +"},
        {"(1 + 2) * 3", "1 2 + 3 *"},
        {"-[A] + 1", "[A] u- 1 +"},
        {"IF([Qty] > 0; 'pos'; 'neg')", "[Qty] 0 > 'pos' 'neg' IF"},
        {"NOT [A] = [B]", "[A] NOT [B] ="},
        {"[A] OR [B] AND [C]", "[A] [B] [C] AND OR"},
        {"1 < 2 < 3", "1 2 < 3 <"},
        {"", ""},
        {"   ", ""},
        {"1 + 2)", "1 2 +"},
        {"1; 2", "1"},
        {"2*-3", "2 * 3 -"},                   // the minus is a two-operand one after "*"
        {"(-1)", "1 u-"},                      // after "(" a sign is unary
        {"IF(TRUE; +1; 2)", "True 1 u+ 2 IF"}, // and after ";"
        {"a*b c", "A B * C"},                  // an operand right after an operand is parsed too
        {"qty / 4", "QTY 4 /"},                // variables are found without regard to case
        {"date()", "DATE"},                    // and functions too
        {"'' = 'a'", "'' 'a' ="},
        {"1 /= 2 %= 3", "1 2 /= 3 %="},
        {"+", "u+"},
    };
    expr.Variables().Add("a", ExprValue(1));
    expr.Variables().Add("b", ExprValue(1));
    expr.Variables().Add("c", ExprValue(1));
    // A stray ')' or ';' ends parsing without error and drops the rest, empty or blank text gives
    // an empty list, and a lone '+' compiles to a unary plus with no operand.
    for (const Case& c : cases)
        EXPECT_EQ(Items(c.text), c.items) << c.text;
}

TEST_F(Parser, LiteralsAndDecimalSeparator) {
    struct Case {
        const char* text;
        ExprValue value;
    } cases[] = {
        {"1.5", ExprValue(1.5)},
        {"'x'", ExprValue(u"x")},
        {"\"2023-12-31 10:00\"", ExprValue::FromDateTime(EncodeDateTime(2023, 12, 31, 10))},
        {"\"2023-12-31\"", ExprValue::FromDateTime(EncodeDateTime(2023, 12, 31))},
        {"true", ExprValue(true)},
        {"FALSE", ExprValue(false)},
    };
    for (const Case& c : cases) {
        Items(c.text);
        // Each literal must compile to exactly one operand item, and its stored value is compared
        // rather than its text.
        ASSERT_EQ(expr.RPNList().size(), 1u);
        EXPECT_EQ(static_cast<TRPNOperand&>(*expr.RPNList()[0]).Value, c.value) << c.text;
    }

    // With ',' as the separator, '1,5' reads as one and a half, while in '1.5' the '.' no longer
    // belongs to the number, so '.5' is reported with position 3, the length of the text.
    expr.SetDecimalSeparator(u',');
    Items("1,5");
    EXPECT_EQ(static_cast<TRPNOperand&>(*expr.RPNList()[0]).Value, ExprValue(1.5));
    EXPECT_EQ(Error("1.5"), "Unexpected token >.5< in expression >1.5< at position 3.");
}

TEST_F(Parser, Errors) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"(1 + 2", "Token >)< expected but >EOF< found in expression >(1 + 2< at position 6."},
        {"DATE", "Token >(< expected but >EOF< found in expression >DATE< at position 4."},
        {"IF(TRUE; 1; 2; 3)",
         "Token >)< expected but >;< found in expression >IF(TRUE; 1; 2; 3)< at position 14."},
        {"IF(TRUE; 1)",
         "Token >;< expected but >)< found in expression >IF(TRUE; 1)< at position 11."},
        {"1 % 2", "Unexpected token >%< in expression >1 % 2< at position 3."},
        {"1 # 2", "Unexpected token ># 2< in expression >1 # 2< at position 3."},
        {"'abc", "String not terminated in expression >'abc<."},
        {"\"2023", "Date not terminated in expression >\"2023<."},
        {"[A", "Square Bracket not terminated in expression >[A<."},
        {"x + 1", "Unknown ident >x< in expression >x + 1<."},
        {"1 2", "Unexpected token >2< in expression >1 2< at position 3."},
        {"1.2.3", "other: '1.2.3' is not a valid number"},
        {"\"2023-02-30\"", "other: '2023-02-30' is not a valid date and time"},
    };
    // The position counts the characters read through the offending token: in 'IF(TRUE; 1)' the
    // ')' at index 10 gives 11, and for an unknown character only that one is counted, so '1 # 2'
    // gives 3.
    for (const Case& c : cases)
        EXPECT_EQ(Error(c.text), c.message) << c.text;
    // Items appended before the failure stay until the next Prepare.
    Error("1 + 2 * (3");
    // The parse fails at EOF inside the parentheses after 1, 2 and 3 were appended, but before *
    // and + were.
    EXPECT_EQ(Listing(), "1 2 3");
}

TEST_F(Parser, NamesResolveFunctionThenVariableThenHost) {
    // A variable named like the function DATE shows that the function wins.
    expr.Variables().Add("date", ExprValue(1));
    expr.Variables().Add("Width", ExprValue(1));
    std::vector<std::string> asked;
    // The handler is consulted only for names that are neither functions nor variables, and it
    // admits just Height.
    expr.SetOnIsVariable([&](TdsRPNExpr& sender, const std::u16string& name, bool& value) {
        EXPECT_EQ(&sender, &expr);
        asked.push_back(Utf16ToUtf8(name));
        value = name == u"Height";
    });
    Items("DATE() * width * Height");
    const auto& list = expr.RPNList();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]->ObjectType(), TRPNObjectType::otFunction);
    EXPECT_NE(dynamic_cast<TRPNStaticVariable*>(list[1].get()), nullptr);
    // A name found in Variables is stored in upper case, while a host-admitted name keeps its
    // spelling, as the next check shows.
    EXPECT_EQ(Utf16ToUtf8(list[1]->GetString()), "WIDTH");
    ASSERT_NE(dynamic_cast<TRPNRuntimeVariable*>(list[3].get()), nullptr);
    EXPECT_EQ(Utf16ToUtf8(list[3]->GetString()), "Height"); // as written
    EXPECT_EQ(asked, std::vector<std::string>{"Height"});
    // The handler also receives Depth and refuses it, which gives the unknown ident error.
    EXPECT_EQ(Error("Depth"), "Unknown ident >Depth< in expression >Depth<.");

    // Without an environment there are no functions.
    TdsRPNExpr bare;
    bare.SetExpressionUtf8("DATE()");
    EXPECT_THROW(bare.Prepare(), EExprException);
}

} // namespace
} // namespace ferro
