/*
 * Implements the text functions of the expression language. Each calculation routine reads its
 * evaluated parameters from the TRPNFunction, mostly as raw UTF-16 text or as 32-bit integers
 * converted through the settings, and writes one result. Routines that can build long texts call
 * CheckExprTextLength before growing their output, so an oversized request becomes an error
 * instead of an allocation. Each routine is paired with its name and metadata in a constant
 * TRPNFunctionClass, and StringFunctionClasses returns pointers to all of them. UrlEncode and
 * IsUrlSafeChar are declared in the header as well.
 */
#include "shared/expr/functions/expr_functions_string.h"

#include "shared/text/ascii.h"
#include "shared/text/unicode_text.h"

#include <memory>
#include <sys/random.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

namespace ferro {

namespace {

using Fn = TRPNFunction;

// Returns parameter i's stored text as it is, with no conversion; the reference stays valid only
// as long as the parameter does.
const std::u16string& Str(Fn& f, std::size_t i) {
    return f.Params[i].RawString();
}

// Converts through the settings, so a fractional value is rounded: COPY with index 2.5 uses 2.
std::int32_t Int(Fn& f, std::size_t i) {
    return f.Params[i].ToInt32(f.Settings());
}

// Only the first code unit is used, so a fill of 'ab' fills with 'a'.
char16_t FirstChar(const std::u16string& s) {
    if (s.empty())
        throw EValueError("The fill character is missing");
    return s[0];
}

// The text in the 8-bit code page of the settings; characters outside it
// become "?".
std::string ToAnsi(std::u16string_view text, const std::string& codePage) {
    UErrorCode status = U_ZERO_ERROR;
    // The unique_ptr closes the converter on every exit, including the throws below.
    std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(ucnv_open(codePage.c_str(), &status),
                                                           &ucnv_close);
    if (U_FAILURE(status))
        throw EValueError("Unknown code page " + codePage);
    ucnv_setSubstChars(cnv.get(), "?", 1, &status);
    // The buffer holds four bytes per code unit plus four. If the converter needed more,
    // ucnv_fromUChars would report a failing status and the call would throw rather than return a
    // cut text.
    std::string out(text.size() * 4 + 4, '\0');
    // ICU calls do nothing when handed a failing status, so the status is reset before the
    // conversion.
    status = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(cnv.get(), out.data(), static_cast<int32_t>(out.size()),
                                      text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status))
        throw EValueError("Cannot convert the text to code page " + codePage);
    // n is the number of bytes actually written, and the unused rest of the buffer is dropped.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Case folding one code unit at a time keeps positions.
std::u16string FoldCase(std::u16string_view s) {
    // u_toupper maps each unit to exactly one unit, so the result always has the input's length.
    // CalcReplace relies on this when it copies from the original at offsets found in the
    // upper-cased copy.
    std::u16string out(s);
    for (char16_t& c : out)
        c = static_cast<char16_t>(u_toupper(c));
    return out;
}

void CalcNewLine(Fn&, ExprValue& r) {
    r = ExprValue(u"\r\n");
}

void CalcUtf8Decode(Fn& f, ExprValue& r) {
    // The text is turned into bytes of the settings' code page, and those bytes are read as UTF-8.
    // For example, with CP1250 'Ă©' becomes the bytes C3 A9, which decode to 'é'.
    r = ExprValue(Utf8ToUtf16(ToAnsi(Str(f, 0), f.Settings().AnsiCodePage)));
}

void CalcChr(Fn& f, ExprValue& r) {
    // Only the low 8 bits are kept, and they become the code unit, so the result always lies
    // between U+0000 and U+00FF. For example, 321 gives 'A' and 233 gives 'é'.
    r = ExprValue(std::u16string(1, static_cast<char16_t>(static_cast<std::uint8_t>(Int(f, 0)))));
}

void CalcSqlEncode(Fn& f, ExprValue& r) {
    std::u16string out;
    // Each single quote is doubled and each % gets a backslash, so 50% o'clock becomes 50\%
    // o''clock.
    for (char16_t c : Str(f, 0)) {
        if (c == u'\'')
            out += u"''";
        else if (c == u'%')
            out += u"\\%";
        else
            out.push_back(c);
    }
    r = ExprValue(std::move(out));
}

void CalcUpper(Fn& f, ExprValue& r) {
    r = ExprValue(UpperCase16(Str(f, 0)));
}

void CalcLower(Fn& f, ExprValue& r) {
    r = ExprValue(LowerCase16(Str(f, 0)));
}

void CalcPad(Fn& f, ExprValue& r) {
    const std::u16string& s = Str(f, 0);
    const std::int32_t n = Int(f, 3);
    // The fill is read before the length is tested, so a missing fill character is an error even
    // when the length is 0 or less.
    const char16_t fill = FirstChar(Str(f, 1));
    if (n <= 0) {
        r = ExprValue(std::u16string());
        return;
    }
    const std::size_t len = static_cast<std::size_t>(n);
    // The limit is checked before any padding is built, so a length of 20000000 fails without
    // allocating.
    CheckExprTextLength(len);
    // Only an exact 'L' pads on the left; 'l' or any other side text pads on the right.
    if (Str(f, 2) == u"L") {
        // Putting len fill characters in front and keeping the last len cuts a long input from the
        // left. '12345' to 3 keeps '345', and '7' to 3 gives '007'.
        std::u16string all = std::u16string(len, fill) + s;
        r = ExprValue(all.substr(all.size() - len));
    } else {
        // Appending and keeping the first len cuts from the right instead, so '12345' gives '123'
        // and '7' gives '700'.
        std::u16string all = s + std::u16string(len, fill);
        r = ExprValue(all.substr(0, len));
    }
}

void CalcCopy(Fn& f, ExprValue& r) {
    const std::u16string& s = Str(f, 0);
    std::int32_t index = Int(f, 1);
    const std::int32_t count = Int(f, 2);
    // Positions count from 1, and an index of 0 or less starts at the first character, so
    // COPY('abc'; 0; 2) gives 'ab'.
    if (index < 1)
        index = 1;
    // An index past the end or a count of 0 or less gives empty text. substr shortens a count that
    // runs past the end.
    if (count <= 0 || static_cast<std::size_t>(index) > s.size()) {
        r = ExprValue(std::u16string());
        return;
    }
    r = ExprValue(s.substr(static_cast<std::size_t>(index) - 1, static_cast<std::size_t>(count)));
}

void CalcPos(Fn& f, ExprValue& r) {
    const std::u16string& sub = Str(f, 0);
    // find would match an empty substring at offset 0. That case is mapped to 0, meaning not
    // found, instead of position 1.
    const std::size_t at = sub.empty() ? std::u16string::npos : Str(f, 1).find(sub);
    // The 0-based offset becomes a 1-based position, and no match gives 0. The search is
    // case-sensitive.
    r = ExprValue(at == std::u16string::npos ? 0 : static_cast<int>(at) + 1);
}

void CalcStringOfChar(Fn& f, ExprValue& r) {
    const std::int32_t n = Int(f, 1);
    // The character is read before the count is tested, so empty character text fails even for a
    // count of 0. The length limit applies only to positive counts.
    const char16_t c = FirstChar(Str(f, 0));
    if (n > 0)
        CheckExprTextLength(static_cast<std::size_t>(n));
    r = ExprValue(n <= 0 ? std::u16string() : std::u16string(static_cast<std::size_t>(n), c));
}

void CalcTrim(Fn& f, ExprValue& r) {
    const std::u16string& s = Str(f, 0);
    std::size_t begin = 0;
    std::size_t end = s.size();
    // Every code unit up to 32 counts as blank: space, tab, CR, LF and the other control
    // characters. Blanks inside the text stay.
    while (begin < end && s[begin] <= 32)
        ++begin;
    // Stopping at begin means all-blank text yields an empty result without the two ends crossing.
    while (end > begin && s[end - 1] <= 32)
        --end;
    r = ExprValue(s.substr(begin, end - begin));
}

void CalcLen(Fn& f, ExprValue& r) {
    // Counts UTF-16 code units, so a character outside the Basic Multilingual Plane counts as 2.
    r = ExprValue(static_cast<int>(Str(f, 0).size()));
}

void CalcIncString(Fn& f, ExprValue& r) {
    std::u16string s = Str(f, 0);
    // Empty text starts the sequence at '00001'.
    if (s.empty()) {
        r = ExprValue(u"00001");
        return;
    }
    // Works like an odometer from the last character. Digits and letters below their maximum step
    // up and end the carry, while 9, Z and z wrap to 0, A and a and pass the carry left. Any other
    // character is skipped while the carry moves on, so 'AB-9' wraps 9 to 0, skips '-', raises B
    // and gives 'AC-0'.
    bool carry = true;
    for (std::size_t i = s.size(); i-- > 0 && carry;) {
        char16_t& c = s[i];
        if ((c >= u'0' && c <= u'8') || (c >= u'A' && c <= u'Y') || (c >= u'a' && c <= u'y')) {
            ++c;
            carry = false;
        } else if (c == u'9') {
            c = u'0';
        } else if (c == u'Z') {
            c = u'A';
        } else if (c == u'z') {
            c = u'a';
        }
    }
    // A carry that is still set means every counted position wrapped, so one character is put in
    // front.
    if (carry) {
        // What the first character was before it wrapped.
        const char16_t first = Str(f, 0)[0];
        // The new lead depends on the old first character. '9' gives '1' (9 becomes 10), 'Z' gives
        // 'Z' (ZZ becomes ZAA), 'z' gives 'z', and a skipped character such as '-' gives 'A' (-9
        // becomes A-0).
        const char16_t lead =
            first == u'9' ? u'1' : (first == u'Z' ? u'Z' : (first == u'z' ? u'z' : u'A'));
        s.insert(s.begin(), lead);
    }
    r = ExprValue(std::move(s));
}

void CalcReplace(Fn& f, ExprValue& r) {
    const std::u16string& s = Str(f, 0);
    const std::u16string& old = Str(f, 1);
    const std::u16string& replacement = Str(f, 2);
    // An empty old text would match at every position, so the first parameter is returned
    // unchanged.
    if (old.empty()) {
        r = f.Params[0];
        return;
    }
    // Matching runs on upper-cased copies, so 'HELLO' finds both 'Hello' and 'hello'. Output is
    // copied from the original text, which keeps the case of everything outside the matches.
    const std::u16string folded = FoldCase(s);
    const std::u16string oldFolded = FoldCase(old);
    std::u16string out;
    std::size_t from = 0;
    // Each search resumes after the previous match in the input, so inserted replacements are
    // never searched again. REPLACE('aaa'; 'a'; 'aa') therefore gives 'aaaaaa' and stops.
    for (std::size_t at = folded.find(oldFolded); at != std::u16string::npos;
         at = folded.find(oldFolded, from)) {
        out.append(s, from, at - from);
        // The check runs before each append, so a growing result fails as soon as it would pass
        // the limit, as when 9000000 'x' are each turned into 'yy'.
        CheckExprTextLength(out.size() + replacement.size());
        out += replacement;
        // old and its upper-cased copy have the same length, so skipping old.size() lands just
        // after the match in both texts.
        from = at + old.size();
    }
    out.append(s, from, std::u16string::npos);
    r = ExprValue(std::move(out));
}

void CalcCsvCol(Fn& f, ExprValue& r) {
    const std::u16string& s = Str(f, 0);
    // Columns count from 0, and quote characters have no special meaning.
    const std::int32_t col = Int(f, 1);
    const std::u16string& delimiter = Str(f, 2);
    std::int32_t current = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A delimiter that is not exactly one code unit never matches. Column 0 is then the whole
        // text, and every other column is empty.
        if (delimiter.size() != 1 || s[i] != delimiter[0])
            continue;
        // Example: for 'a;b;c' and column 1, the first ';' closes column 0, and the second ';'
        // returns 'b'.
        if (current == col) {
            r = ExprValue(s.substr(start, i - start));
            return;
        }
        ++current;
        start = i + 1;
    }
    // After the last delimiter only the final column remains, so column 2 of 'a;b;c' is 'c'.
    // Column 3 and negative columns give empty text.
    r = ExprValue(current == col ? s.substr(start) : std::u16string());
}

void CalcUrlEncode(Fn& f, ExprValue& r) {
    const std::string encoded = UrlEncode(Str(f, 0));
    // UrlEncode produces only ASCII, so widening each byte to a code unit is exact.
    r = ExprValue(std::u16string(encoded.begin(), encoded.end()));
}

void CalcQuote(Fn& f, ExprValue& r) {
    std::u16string out;
    for (char16_t c : Str(f, 0)) {
        // A backslash goes before each of these five characters, so a'b;c becomes a\'b\;c.
        if (c == u'"' || c == u'%' || c == u'\'' || c == u';' || c == u'\\')
            out.push_back(u'\\');
        out.push_back(c);
    }
    r = ExprValue(std::move(out));
}

void CalcCapitalize(Fn& f, ExprValue& r) {
    const std::u16string& s = Str(f, 0);
    std::u16string out;
    // The first character gets only ASCII upper-casing, and a character after a space (U+0020
    // only) gets full Unicode upper-casing. Every other character gets only ASCII lower-casing, so
    // non-ASCII letters inside a word keep their case: 'étÉ étÉ' becomes 'étÉ ÉtÉ'.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 0)
            out.push_back(AsciiToUpper(s[i]));
        else if (s[i - 1] == u' ')
            out += UpperCase16(std::u16string_view(&s[i], 1));
        else
            out.push_back(AsciiToLower(s[i]));
    }
    r = ExprValue(std::move(out));
}

// A random (version 4) identifier from the system's random source; no value
// when the source fails.
void CalcGuid(Fn&, ExprValue& r) {
    unsigned char b[16];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for, so reading continues until all 16 are
    // filled.
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n <= 0)
            return;
        got += static_cast<std::size_t>(n);
    }
    // The high nibble of byte 6 becomes 4, the version, and the top two bits of byte 8 become
    // binary 10, the variant this layout uses.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out = u"{";
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 upper-case hex
        // digits, which makes 38 characters with the braces.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back(u'-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0F]);
    }
    out.push_back(u'}');
    r = ExprValue(std::move(out));
}

// A single creation function serves every class in the file, because each text function is a plain
// TRPNFunction.
constexpr auto kCreate = &CreateFunction<TRPNFunction>;
constexpr const char* kGroup = "String";

const TRPNFunctionClass TNewLineFunctionClass{"NEWLINE",           kGroup,  "",          "",
                                              "Inserts new line.", kCreate, &CalcNewLine};
const TRPNFunctionClass TUTF8DecodeFunctionClass{
    "UTF8DECODE", kGroup, "S", "utf-8 string", "Decodes utf-8 string.", kCreate, &CalcUtf8Decode};
const TRPNFunctionClass TChrFunctionClass{
    "CHR",   kGroup,  "N", "ascii code", "Returns charecter with given ascii code.",
    kCreate, &CalcChr};
const TRPNFunctionClass TSqlEncodeFunctionClass{
    "SQLENCODE", kGroup, "S", "", "Converts given string to sql.", kCreate, &CalcSqlEncode};
const TRPNFunctionClass TUpperFunctionClass{
    "UPPER", kGroup, "S", "", "Converts given string to upper case.", kCreate, &CalcUpper};
const TRPNFunctionClass TLowerFunctionClass{
    "LOWER", kGroup, "S", "", "Converts given string to lower case.", kCreate, &CalcLower};
// The parameter letters follow the order the routine reads them: text, fill and side, then the
// length at index 3.
const TRPNFunctionClass TPadFunctionClass{
    "PAD",
    kGroup,
    "SSSN",
    "string; character; side; length",
    "Returns padded string with given length, character and side (L or R).",
    kCreate,
    &CalcPad};
const TRPNFunctionClass TCopyFunctionClass{
    "COPY",
    kGroup,
    "SNN",
    "string; index; length",
    "Returns substring of the given string, starting at index and with given length.",
    kCreate,
    &CalcCopy};
const TRPNFunctionClass TPosFunctionClass{
    "POS",
    kGroup,
    "SS",
    "substring; string",
    "Returns the position of the given substring in the given string. If not found function "
    "retuns 0.",
    kCreate,
    &CalcPos};
const TRPNFunctionClass TStringOfCharFunctionClass{
    "STRINGOFCHAR",
    kGroup,
    "SN",
    "character; length",
    "Returns string of the given length with given characters.",
    kCreate,
    &CalcStringOfChar};
const TRPNFunctionClass TTrimFunctionClass{"TRIM",  kGroup,   "S", "", "Trims the given string.",
                                           kCreate, &CalcTrim};
const TRPNFunctionClass TLenFunctionClass{
    "LEN", kGroup, "S", "", "Returns the length of the given string.", kCreate, &CalcLen};
const TRPNFunctionClass TIncStringFunctionClass{
    "INCSTRING", kGroup, "S", "", "Increments given string.", kCreate, &CalcIncString};
const TRPNFunctionClass TReplaceFunctionClass{
    "REPLACE",
    kGroup,
    "SSS",
    "string; old string; new string",
    "Replaces all occurences of the old string with new string in the given string.",
    kCreate,
    &CalcReplace};
const TRPNFunctionClass TCsvColFunctionClass{
    "CSVCOL", kGroup,     "SNS", "string; col; delimiter", "Gets the value of the csv column.",
    kCreate,  &CalcCsvCol};
const TRPNFunctionClass TUrlEncodeFunctionClass{
    "URLENCODE", kGroup, "S", "string", "Encode string for the url.", kCreate, &CalcUrlEncode};
const TRPNFunctionClass TQuoteFunctionClass{"QUOTE",         kGroup,  "S",       "string",
                                            "Quote string.", kCreate, &CalcQuote};
const TRPNFunctionClass TCapitalizeFunctionClass{
    "CAPITALIZE", kGroup, "S", "string", "Capitalize every word.", kCreate, &CalcCapitalize};
const TRPNFunctionClass TGuidFunctionClass{
    "GUID", kGroup, "", "", "Returns globally unique identifier.", kCreate, &CalcGuid};

} // namespace

bool IsUrlSafeChar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    switch (c) {
    case '!':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '-':
    case '.':
    case '_':
    case '~':
        return true;
    default:
        return false;
    }
}

std::string UrlEncode(std::u16string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works on UTF-8 bytes, so 'é' (bytes C3 A9) becomes %C3%A9 and a space becomes %20.
    for (unsigned char c : Utf16ToUtf8(text)) {
        if (IsUrlSafeChar(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high nibble selects the first hex digit and the low nibble the second.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

const std::vector<const TRPNFunctionClass*>& StringFunctionClasses() {
    // The vector is a function-local static, built once on the first call, and it points at the
    // constants above, which live for the whole program.
    static const std::vector<const TRPNFunctionClass*> classes{
        &TNewLineFunctionClass,      &TUTF8DecodeFunctionClass, &TChrFunctionClass,
        &TSqlEncodeFunctionClass,    &TUpperFunctionClass,      &TLowerFunctionClass,
        &TPadFunctionClass,          &TCopyFunctionClass,       &TPosFunctionClass,
        &TStringOfCharFunctionClass, &TTrimFunctionClass,       &TLenFunctionClass,
        &TIncStringFunctionClass,    &TReplaceFunctionClass,    &TCsvColFunctionClass,
        &TUrlEncodeFunctionClass,    &TQuoteFunctionClass,      &TCapitalizeFunctionClass,
        &TGuidFunctionClass};
    return classes;
}

} // namespace ferro
