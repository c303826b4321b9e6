/*
 * Searching, splitting and replacing within UTF-8 text by bytes, with 1-based positions where 0
 * means none. PosFrom is the one search step: GetItemIndex and PosWholeWord loop over it and pass
 * each found 1-based position back as the next offset, so the search resumes one byte after the
 * start of the previous match. Word boundaries and full case folding go through the code-point and
 * ICU helpers of unicode_text, while ReplaceAll and SameAsciiText fold only ASCII letters.
 * FoldCase checks well-formedness first, so ill-formed bytes are compared as they are.
 */
#include "shared/text/string_utils.h"

#include "shared/text/ascii.h"
#include "shared/text/unicode_text.h"

#include <array>
#include <stdexcept>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace ferro {

namespace {

// The only caller passes pos below S.size(), so S.size() - pos cannot wrap; the case-blind path
// folds only ASCII letters through AsciiToUpper.
bool MatchesAt(std::string_view S, std::size_t pos, std::string_view pattern, bool ignoreCase) {
    if (pattern.size() > S.size() - pos)
        return false;
    if (!ignoreCase)
        return S.compare(pos, pattern.size(), pattern) == 0;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (AsciiToUpper(S[pos + i]) != AsciiToUpper(pattern[i]))
            return false;
    return true;
}

bool IsWordChar(char32_t c) {
    return c == U'_' || IsLetterOrDigit(c);
}

} // namespace

// An Offset equal to S.size() is accepted and simply finds nothing. Example: "b" in "abcb" with
// Offset 2 searches from index 2, finds index 3 and returns 4.
int PosFrom(std::string_view SubStr, std::string_view S, int Offset) {
    if (SubStr.empty() || Offset < 0 || static_cast<std::size_t>(Offset) > S.size())
        return 0;
    const std::size_t found = S.find(SubStr, static_cast<std::size_t>(Offset));
    return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

int GetItemIndex(std::string_view List, char Separator, std::string_view Item) {
    if (Item.empty())
        return -1;
    // Every position and the resulting index refer to these upper-cased copies, never to List,
    // since upper-casing can change byte lengths.
    const std::string list = UpperCase(List);
    const std::string item = UpperCase(Item);
    int pos = PosFrom(item, list, 0);
    while (pos > 0) {
        const std::size_t start = static_cast<std::size_t>(pos) - 1;
        const std::size_t end = start + item.size();
        // An occurrence counts only when a separator or the end of the list stands on both sides
        // of it.
        const bool startsElement = start == 0 || list[start - 1] == Separator;
        const bool endsElement = end == list.size() || list[end] == Separator;
        if (startsElement && endsElement) {
            // The element index is the number of separators before the match.
            int index = 0;
            for (std::size_t i = 0; i < start; ++i)
                if (list[i] == Separator)
                    ++index;
            return index;
        }
        // A match inside a longer element ("B" in "AB;B") is skipped and the search resumes one
        // byte after its start.
        pos = PosFrom(item, list, pos);
    }
    return -1;
}

bool IsWholeWordAt(std::string_view Word, int Position, std::string_view S) {
    // Rejects a Position below 1 and any start past the last place where Word still fits; the
    // first test keeps Position - 1 from going negative.
    if (Position < 1 || Word.size() > S.size() ||
        static_cast<std::size_t>(Position) - 1 > S.size() - Word.size())
        return false;
    const std::size_t start = static_cast<std::size_t>(Position) - 1;
    const std::size_t end = start + Word.size();
    // CodePointBefore decodes the whole code point ending at start, so a multi-byte letter next to
    // the word joins it; ill-formed bytes decode to U+FFFD, which is neither letter nor digit.
    if (start > 0 && IsWordChar(CodePointBefore(S, start)))
        return false;
    if (end < S.size() && IsWordChar(CodePointAt(S, end)))
        return false;
    return true;
}

int PosWholeWord(std::string_view Word, std::string_view S) {
    int pos = PosFrom(Word, S, 0);
    while (pos > 0) {
        if (IsWholeWordAt(Word, pos, S))
            return pos;
        pos = PosFrom(Word, S, pos);
    }
    return 0;
}

std::string ReplaceAll(std::string_view S, const std::vector<std::string>& OldPatterns,
                       const std::vector<std::string>& NewPatterns, bool IgnoreCase) {
    // Bytes that can start a match, so most positions are passed over with
    // one table look-up.
    std::array<bool, 256> canStart{};
    for (const std::string& pattern : OldPatterns) {
        if (pattern.empty())
            throw std::invalid_argument("ReplaceAll: an old pattern is empty");
        const auto first = static_cast<unsigned char>(pattern.front());
        canStart[first] = true;
        if (IgnoreCase && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
            canStart[first ^ 0x20u] = true;
    }

    std::string result;
    result.reserve(S.size());
    // Unmatched text is copied in one span when a match or the end is reached, not byte by byte.
    std::size_t copied = 0; // start of the text not yet copied
    std::size_t pos = 0;
    while (pos < S.size()) {
        bool replaced = false;
        if (canStart[static_cast<unsigned char>(S[pos])]) {
            for (std::size_t i = 0; i < OldPatterns.size(); ++i) {
                if (!MatchesAt(S, pos, OldPatterns[i], IgnoreCase))
                    continue;
                result.append(S.substr(copied, pos - copied));
                // A pattern with no entry in NewPatterns is deleted.
                if (i < NewPatterns.size())
                    result.append(NewPatterns[i]);
                // Jumping past the match keeps the inserted text and any overlapping match
                // starting inside it from being scanned again.
                pos += OldPatterns[i].size();
                copied = pos;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            ++pos;
    }
    result.append(S.substr(copied));
    return result;
}

std::string GetToken(std::string_view S, char Separator, int Index) {
    if (Index < 0)
        return {};
    std::size_t start = 0;
    // Skips Index separators; running out of them means the field does not exist and yields empty.
    for (int field = 0; field < Index; ++field) {
        const std::size_t sep = S.find(Separator, start);
        if (sep == std::string_view::npos)
            return {};
        start = sep + 1;
    }
    const std::size_t end = S.find(Separator, start);
    // With no later separator the field runs to the end: "a|b|" gives "" for index 2 (start equals
    // the size) and also "" for index 3.
    return std::string(S.substr(start, end == std::string_view::npos ? S.npos : end - start));
}

std::string_view TrimBlanks(std::string_view S) {
    const std::size_t first = S.find_first_not_of(" \t");
    // A text of only blanks gives an empty view.
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = S.find_last_not_of(" \t");
    return S.substr(first, last - first + 1);
}

std::vector<std::string> SplitLines(std::string_view Text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The loop stops once start reaches the end, so a final line break opens no empty line;
    // "\n\r\n" yields two empty lines.
    while (start < Text.size()) {
        const std::size_t brk = Text.find_first_of("\r\n", start);
        if (brk == std::string_view::npos) {
            lines.emplace_back(Text.substr(start));
            break;
        }
        lines.emplace_back(Text.substr(start, brk - start));
        start = brk + 1;
        // CR LF is one break; a lone CR or LF is a break of its own.
        if (Text[brk] == '\r' && start < Text.size() && Text[start] == '\n')
            ++start;
    }
    return lines;
}

bool IsValidUtf8(std::string_view S) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(S.data());
    const auto length = static_cast<int32_t>(S.size());
    // ICU indexes with int32_t, so longer text is treated as invalid.
    if (S.size() > static_cast<std::size_t>(INT32_MAX))
        return false;
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // U8_NEXT moves i past the sequence and sets c negative on any ill-formed one.
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string FoldCase(std::string_view S) {
    // Returning ill-formed text unchanged means it only ever equals an identical byte string.
    if (!IsValidUtf8(S))
        return std::string(S);
    bool ascii = true;
    for (char c : S)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // For pure ASCII, lowering the letters gives what full folding would, without converting
    // through ICU.
    if (ascii) {
        std::string folded(S);
        for (char& c : folded)
            c = AsciiToLower(c);
        return folded;
    }
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(S.data(), static_cast<int32_t>(S.size())));
    text.foldCase(U_FOLD_CASE_DEFAULT);
    std::string folded;
    text.toUTF8String(folded);
    return folded;
}

bool SameTextIgnoringCase(std::string_view A, std::string_view B) {
    // Equal bytes short-circuit both folds.
    return A == B || FoldCase(A) == FoldCase(B);
}

bool SameAsciiText(std::string_view A, std::string_view B) {
    return EqualsIgnoringAsciiCase(A, B);
}

} // namespace ferro
