#pragma once

#include "shared/expr/expr_rpn.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ferro {

// The tokenizer and recursive-descent parser of one Prepare. It appends the
// items of FOwner's expression in postfix order while it reads:
//   expression        = simple { ("<" | ">" | "<=" | ">=" | "<>" | "=") simple }
//   simple            = term { ("+" | "-" | OR) term }
//   term              = factor { ("*" | "/" | "/=" | "%=" | AND) factor }
//   factor            = "(" expression ")" | NOT factor | literal | [field]
//                     | function "(" args ")" | variable
// The text ends at its end or at a NUL character.
class TdsRPNParser {
public:
    explicit TdsRPNParser(std::u16string_view text) : text_(text) {}

    std::uint16_t TokenType() const { return FTokenType; }
    const std::u16string& Token() const { return FToken; }
    // Characters read so far.
    std::size_t ReadPosition() const { return pos_; }

    void NextToken();
    void ParseExpression();

    TdsRPNExpr* FOwner = nullptr;

private:
    char16_t Peek(std::size_t offset = 0) const {
        const std::size_t i = pos_ + offset;
        return i < text_.size() ? text_[i] : u'\0';
    }
    void ReadUntil(char16_t close, std::u16string& out, const char* what);
    void ParseSimpleExpression();
    void ParseTerm();
    void ParseFactor();
    void ParseIdentifier();
    void Expect(std::u16string_view token) const;
    [[noreturn]] void Unexpected() const;
    std::string ExpressionText() const;

    std::u16string_view text_;
    std::size_t pos_ = 0;
    std::uint16_t FTokenType = 0;
    std::u16string FToken;
    std::uint16_t FPrevoiusTokenType = 0;
};

} // namespace ferro
