/*
 * Tokenizes an expression's UTF-16 text and parses it by recursive descent. Each item is appended
 * to the owning expression once its operands are in, so the list comes out in postfix order.
 * NextToken keeps the current token in FToken and FTokenType and the type before it in
 * FPrevoiusTokenType, which is how ParseSimpleExpression tells a unary sign from a binary one.
 * Each Parse method starts with the first token of its construct as the current token and leaves
 * the token after the construct current. An identifier is tried first as a function of the
 * environment, then as a variable of the expression, then as a runtime variable accepted by
 * OnIsVariable; if all three fail it throws.
 */
#include "shared/expr/expr_parser.h"

#include "shared/expr/expr_environment.h"
#include "shared/text/ascii.h"
#include "shared/text/unicode_text.h"

namespace ferro {

namespace {

// An identifier may start with a dot, an underscore or an ASCII letter. Digits may follow but
// cannot start one, so a leading digit begins a number.
bool IsIdentifierStart(char16_t c) {
    return c == u'.' || c == u'_' || IsAsciiLetter(c);
}

bool IsIdentifierChar(char16_t c) {
    return IsIdentifierStart(c) || IsAsciiDigit(c);
}

bool IsOperatorChar(char16_t c) {
    switch (c) {
    case u'%':
    case u'*':
    case u'+':
    case u'-':
    case u'/':
    case u'<':
    case u'=':
    case u'>':
        return true;
    default:
        return false;
    }
}

// Only ASCII letters change case and every other character is kept, which suffices because
// registered names are ASCII.
std::u16string UpperAscii(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        c = AsciiToUpper(c);
    return out;
}

} // namespace

std::string TdsRPNParser::ExpressionText() const {
    return Utf16ToUtf8(FOwner->Expression());
}

// Called with pos_ on the opening character. It skips that character, takes everything up to close
// with no escapes, then skips close as well. Reaching the end or a NUL first throws, with what
// naming the construct.
void TdsRPNParser::ReadUntil(char16_t close, std::u16string& out, const char* what) {
    ++pos_;
    const std::size_t start = pos_;
    while (Peek() != close) {
        if (Peek() == u'\0')
            throw EExprException(std::string(what) + " not terminated in expression >" +
                                 ExpressionText() + "<.");
        ++pos_;
    }
    out.assign(text_.substr(start, pos_ - start));
    ++pos_;
}

void TdsRPNParser::NextToken() {
    FPrevoiusTokenType = FTokenType;
    // Skips spaces, control characters and every character above 255 between tokens, and stops at
    // a NUL or the end.
    for (char16_t c = Peek(); c != u'\0' && (c <= 32 || c > 255); c = Peek())
        ++pos_;
    const char16_t c = Peek();
    if (c == u'\0') {
        FTokenType = ttEOF;
        // "EOF" is the token text, so messages such as the one from Expect show it.
        FToken = u"EOF";
        return;
    }
    if (IsIdentifierStart(c)) {
        const std::size_t start = pos_;
        while (IsIdentifierChar(Peek()))
            ++pos_;
        FToken.assign(text_.substr(start, pos_ - start));
        FTokenType = ttIdentifier;
        // Keywords match in any case. TRUE and FALSE are stored in upper case so ParseFactor
        // compares with "TRUE" alone, while other identifiers keep the case they were written in.
        const std::u16string upper = UpperAscii(FToken);
        if (upper == u"AND") {
            FTokenType = ttAnd;
        } else if (upper == u"OR") {
            FTokenType = ttOr;
        } else if (upper == u"NOT") {
            FTokenType = ttNot;
        } else if (upper == u"TRUE" || upper == u"FALSE") {
            FTokenType = ttBoolean;
            FToken = upper;
        }
        return;
    }
    switch (c) {
    // The quotes are not part of the token; an unterminated string throws.
    case u'\'': {
        // A doubled quote inside stands for one quote.
        ++pos_;
        FToken.clear();
        for (;;) {
            const char16_t d = Peek();
            if (d == u'\0')
                throw EExprException("String not terminated in expression >" + ExpressionText() +
                                     "<.");
            // A quote followed by another quote gives one literal quote, e.g. 'it''s' reads as
            // it's; a single quote ends the string.
            if (d == u'\'') {
                if (Peek(1) != u'\'') {
                    ++pos_;
                    break;
                }
                ++pos_;
            }
            FToken.push_back(d);
            ++pos_;
        }
        FTokenType = ttString;
        return;
    }
    // Double quotes hold a date and square brackets a data field name, and neither can contain its
    // closing character.
    case u'"':
        ReadUntil(u'"', FToken, "Date");
        FTokenType = ttDate;
        return;
    case u'[':
        ReadUntil(u']', FToken, "Square Bracket");
        FTokenType = ttDataField;
        return;
    case u'(':
        ++pos_;
        FTokenType = ttLeftParenthesis;
        FToken = u"(";
        return;
    case u')':
        ++pos_;
        FTokenType = ttRightParenthesis;
        FToken = u")";
        return;
    case u';':
        ++pos_;
        FTokenType = ttSeparator;
        FToken = u";";
        return;
    default:
        break;
    }
    // Only the low byte of the expression's separator is matched in the text. The first separator
    // found is then replaced by the settings' separator for StrToFloat, e.g. "1,5" with ',' as the
    // expression's separator and '.' in the settings becomes "1.5".
    if (IsAsciiDigit(c)) {
        const char16_t separator = FOwner->DecimalSeparator();
        const char16_t separatorByte = static_cast<char16_t>(separator % 256);
        const std::size_t start = pos_;
        while (IsAsciiDigit(Peek()) || Peek() == separatorByte)
            ++pos_;
        FToken.assign(text_.substr(start, pos_ - start));
        const std::size_t at = FToken.find(separator);
        if (at != std::u16string::npos)
            FToken[at] = FOwner->Settings().DecimalSeparator;
        FTokenType = ttNumber;
        return;
    }
    // Two operator characters form one token only for the listed pairs. Any other pair, such as
    // "==" or "*-", is read as two single tokens.
    if (IsOperatorChar(c)) {
        const char16_t d = Peek(1);
        if (IsOperatorChar(d)) {
            struct Pair {
                char16_t first, second;
                std::uint16_t type;
            };
            static constexpr Pair kPairs[] = {{u'/', u'=', ttDivideAssign},
                                              {u'%', u'=', ttModuloAssign},
                                              {u'<', u'=', ttLessEqual},
                                              {u'<', u'>', ttNotEqual},
                                              {u'>', u'=', ttGreaterEqual}};
            for (const Pair& p : kPairs) {
                if (p.first == c && p.second == d) {
                    pos_ += 2;
                    FTokenType = p.type;
                    FToken = {c, d};
                    return;
                }
            }
        }
        ++pos_;
        FToken = std::u16string(1, c);
        switch (c) {
        case u'*':
            FTokenType = ttMultiply;
            break;
        case u'/':
            FTokenType = ttDivide;
            break;
        case u'+':
            FTokenType = ttPlus;
            break;
        case u'-':
            FTokenType = ttMinus;
            break;
        case u'<':
            FTokenType = ttLess;
            break;
        case u'>':
            FTokenType = ttGreater;
            break;
        case u'=':
            FTokenType = ttEqual;
            break;
        default:
            break; // a single "%" keeps the type of the token before it
        }
        return;
    }
    // Any other character: the rest of the text, one character consumed.
    std::size_t end = text_.find(u'\0', pos_);
    if (end == std::u16string_view::npos)
        end = text_.size();
    FToken.assign(text_.substr(pos_, end - pos_));
    // FToken holds the rest of the text, so the error that follows shows where reading stopped.
    FTokenType = ttNone;
    ++pos_;
}

// The whole token text must match. The position in the message is pos_, which is the count of
// characters read up to the end of the current token.
void TdsRPNParser::Expect(std::u16string_view token) const {
    if (FToken != token)
        throw EExprException("Token >" + Utf16ToUtf8(token) + "< expected but >" +
                             Utf16ToUtf8(FToken) + "< found in expression >" + ExpressionText() +
                             "< at position " + std::to_string(pos_) + ".");
}

void TdsRPNParser::Unexpected() const {
    throw EExprException("Unexpected token >" + Utf16ToUtf8(FToken) + "< in expression >" +
                         ExpressionText() + "< at position " + std::to_string(pos_) + ".");
}

// Comparisons associate to the left, with each operator appended after both operands: a<b=c
// becomes a b < c =. EOF, ")" or ";" ends the loop and is left for the caller. Any other token
// here must fall in the type range from ttLess to ttEqual.
void TdsRPNParser::ParseExpression() {
    for (;;) {
        ParseSimpleExpression();
        if (FTokenType == ttEOF || FTokenType == ttRightParenthesis || FTokenType == ttSeparator)
            return;
        if (FTokenType < ttLess || FTokenType > ttEqual)
            Unexpected();
        auto op = std::make_unique<TRPNOperator>(*FOwner, FTokenType, FToken);
        NextToken();
        ParseSimpleExpression();
        FOwner->Append(std::move(op));
    }
}

void TdsRPNParser::ParseSimpleExpression() {
    for (;;) {
        ParseTerm();
        if (FTokenType != ttPlus && FTokenType != ttMinus && FTokenType != ttOr)
            return;
        auto op = std::make_unique<TRPNOperator>(*FOwner, FTokenType, FToken);
        // Plus or minus becomes unary when the token before it was ttNone, "(" or ";". This relies
        // on the empty term before the sign appending nothing, so the operator takes only the term
        // after it: -2 becomes 2 followed by unary minus.
        if (FTokenType != ttOr &&
            (FPrevoiusTokenType == ttNone || FPrevoiusTokenType == ttLeftParenthesis ||
             FPrevoiusTokenType == ttSeparator))
            op->OperatorType = FTokenType == ttPlus ? ttUnaryPlus : ttUnaryMinus;
        NextToken();
        ParseTerm();
        FOwner->Append(std::move(op));
    }
}

// Because a whole term is parsed before any "+", "-", OR or comparison is considered, "*", "/",
// "/=", "%=" and AND bind more tightly than those operators.
void TdsRPNParser::ParseTerm() {
    for (;;) {
        ParseFactor();
        if (FTokenType != ttMultiply && FTokenType != ttDivide && FTokenType != ttDivideAssign &&
            FTokenType != ttModuloAssign && FTokenType != ttAnd)
            return;
        auto op = std::make_unique<TRPNOperator>(*FOwner, FTokenType, FToken);
        NextToken();
        ParseFactor();
        FOwner->Append(std::move(op));
    }
}

// At EOF, ")" or ";", and before an operator in the range from ttMultiply to ttAnd, a factor is
// empty: it appends nothing and leaves the token as it is.
void TdsRPNParser::ParseFactor() {
    switch (FTokenType) {
    case ttEOF:
    case ttRightParenthesis:
    case ttSeparator:
        return;
    case ttLeftParenthesis:
        NextToken();
        ParseExpression();
        // The inner expression also stops at ";", so Expect rejects a ";" inside plain
        // parentheses.
        Expect(u")");
        NextToken();
        return;
    case ttIdentifier:
        ParseIdentifier();
        return;
    case ttString:
        FOwner->Append(std::make_unique<TRPNOperand>(*FOwner, ExprValue(FToken)));
        NextToken();
        return;
    case ttNumber:
        // Number and date literals are converted once here with the owner's settings, so their
        // values are fixed when the expression is prepared.
        FOwner->Append(std::make_unique<TRPNOperand>(
            *FOwner, ExprValue(StrToFloat(FToken, FOwner->Settings()))));
        NextToken();
        return;
    case ttDate:
        FOwner->Append(std::make_unique<TRPNOperand>(
            *FOwner, ExprValue::FromDateTime(StrToDateTime(FToken, FOwner->Settings()))));
        NextToken();
        return;
    case ttBoolean:
        // The token of a boolean is already upper case, as set in NextToken.
        FOwner->Append(std::make_unique<TRPNOperand>(*FOwner, ExprValue(FToken == u"TRUE")));
        NextToken();
        return;
    case ttNot: {
        auto op = std::make_unique<TRPNOperator>(*FOwner, ttNot, FToken);
        NextToken();
        // NOT takes a single factor, so NOT a AND b parses as (NOT a) AND b.
        ParseFactor();
        FOwner->Append(std::move(op));
        return;
    }
    case ttDataField:
        FOwner->Append(std::make_unique<TRPNDataField>(*FOwner, FToken));
        NextToken();
        return;
    default:
        if (FTokenType >= ttMultiply && FTokenType <= ttAnd)
            return; // an operator: the factor is missing
        Unexpected();
    }
}

// The upper-cased name is tried as a function first and then among the expression's variables.
// OnIsVariable is asked, with the name as written, only when both lookups fail.
void TdsRPNParser::ParseIdentifier() {
    const std::u16string upper = UpperAscii(FToken);
    if (FOwner->Environment() != nullptr) {
        std::unique_ptr<TRPNFunction> function =
            FOwner->Environment()->FindFunction(*FOwner, upper);
        if (function) {
            function->FunctionStr = upper;
            NextToken();
            // A function without parameter letters still needs "()". One with n letters needs
            // exactly n arguments separated by ";", so a missing or an extra argument fails at
            // Expect.
            const std::size_t n = function->Class().ParamTypes.size();
            if (n == 0) {
                Expect(u"(");
                NextToken();
                Expect(u")");
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    Expect(i == 0 ? u"(" : u";");
                    NextToken();
                    // Each argument is a full expression, so its items are appended before the
                    // function item, and ParseExpression leaves the ";" or ")" that follows as the
                    // current token.
                    ParseExpression();
                }
                Expect(u")");
            }
            // Appended after its arguments so that GetValue, stepping back, finds them directly
            // before the function.
            FOwner->Append(std::move(function));
            NextToken();
            return;
        }
    }
    std::unique_ptr<TRPNObject> item = FOwner->FindVariable(upper);
    if (!item && FOwner->OnIsVariable()) {
        bool isVariable = false;
        // The callback reports through isVariable, which starts as false, so a callback that never
        // sets it means the name is not a variable.
        FOwner->OnIsVariable()(*FOwner, FToken, isVariable);
        if (isVariable)
            item = std::make_unique<TRPNRuntimeVariable>(*FOwner, FToken);
    }
    if (!item)
        throw EExprException("Unknown ident >" + Utf16ToUtf8(FToken) + "< in expression >" +
                             ExpressionText() + "<.");
    FOwner->Append(std::move(item));
    NextToken();
}

} // namespace ferro
