#pragma once

#include "shared/expr/expr_environment.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// NEWLINE, UTF8DECODE, CHR, SQLENCODE, UPPER, LOWER, PAD, COPY, POS, STRINGOFCHAR,
// TRIM, LEN, INCSTRING, REPLACE, CSVCOL, URLENCODE, QUOTE, CAPITALIZE and GUID.
// Lengths and positions count UTF-16 code units from 1.
const std::vector<const TRPNFunctionClass*>& StringFunctionClasses();

// The characters that stay as they are in a URL: digits, ASCII letters and
// ! ' ( ) * - . _ ~
bool IsUrlSafeChar(unsigned char c);
// The UTF-8 bytes of the text, each unsafe byte as "%" and two upper-case
// hexadecimal digits.
std::string UrlEncode(std::u16string_view text);

} // namespace ferro
