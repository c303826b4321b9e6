#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// Text is UTF-8. Positions and lengths are 1-based byte positions; 0 means
// "none".

// Position of the first SubStr in S after its first Offset bytes (exact
// compare), counted from the start of S; 0 when there is none or SubStr is
// empty.
int PosFrom(std::string_view SubStr, std::string_view S, int Offset);

// 0-based index of Item as a whole element of the Separator-delimited List,
// letter case ignored (both upper-cased through UpperCase); -1 when absent or
// when Item is empty.
int GetItemIndex(std::string_view List, char Separator, std::string_view Item);

// Position of the first occurrence of Word in S that stands as a whole word;
// 0 when none.
int PosWholeWord(std::string_view Word, std::string_view S);

// Whether the occurrence of Word at Position in S is a whole word: neither
// the character before it nor the one after it is a letter, a decimal digit
// (Unicode categories) or "_". False when Word does not fit at Position.
bool IsWholeWordAt(std::string_view Word, int Position, std::string_view S);

// S with every occurrence of an OldPatterns entry replaced by the NewPatterns
// entry of the same index (nothing when there is no such entry), in one pass
// from left to right. At each position the patterns are tried in array order
// and the first that matches wins; replacements are never scanned again.
// IgnoreCase folds only the letters a-z and A-Z. Throws std::invalid_argument
// when an OldPatterns entry is empty.
std::string ReplaceAll(std::string_view S, const std::vector<std::string>& OldPatterns,
                       const std::vector<std::string>& NewPatterns, bool IgnoreCase);

// Field Index (0-based) of S split at every Separator; empty past the last
// field. An empty S has one empty field.
std::string GetToken(std::string_view S, char Separator, int Index);

// Helpers shared by the file and INI routines.

// S without leading and trailing spaces and tabs.
std::string_view TrimBlanks(std::string_view S);

// Text split into lines at CR LF, LF or CR. A line break at the very end does
// not open another line; empty text has no lines.
std::vector<std::string> SplitLines(std::string_view Text);

// Whether S is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool IsValidUtf8(std::string_view S);

// Full Unicode case folding (ICU, locale-independent). Ill-formed UTF-8 is
// returned unchanged so that two different byte strings never fold together.
std::string FoldCase(std::string_view S);

// Whether two names are equal ignoring letter case (full case folding).
bool SameTextIgnoringCase(std::string_view A, std::string_view B);

// Equal when only the letters a-z and A-Z differ in case; nothing else is
// folded (identifiers, keywords, hexadecimal digits).
bool SameAsciiText(std::string_view A, std::string_view B);

} // namespace ferro
