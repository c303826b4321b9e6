/*
 * Holds INI content as a vector of sections, each with its key entries in file order, and stores a
 * case-folded copy of every name beside it so that lookups compare folded strings. LoadFromFile
 * splits a file into lines, and SetStrings parses them into entries. Readers go through Find and
 * FindValue; writers check their input, then go through FindOrAdd; GetStrings and UpdateFile turn
 * the entries back into lines. SetStrings merges repeated section names through FindOrAdd, so
 * sections_ holds one entry per folded name, while one section may hold several keys of the same
 * name.
 */
#include "shared/ini/mem_ini.h"

#include "shared/ini/ini_file.h"
#include "shared/platform/atomic_file.h"
#include "shared/platform/path_resolver.h"
#include "shared/text/ascii.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace ferro {

namespace {

// Empty text and more than 8 hexadecimal or 10 decimal digits are rejected, so the result always
// fits in int64 (at most 9999999999 or 0xFFFFFFFF). A character whose value is negative or not
// below base rejects the whole text, so "12abc" gives nullopt.
std::optional<std::int64_t> ParseDigits(std::string_view digits, int base) {
    if (digits.empty() || digits.size() > (base == 16 ? 8u : 10u))
        return std::nullopt;
    std::int64_t number = 0;
    for (char c : digits) {
        const int digit = AsciiHexValue(c);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        number = number * base + digit;
    }
    return number;
}

// Decimal with an optional sign and 32-bit range; hexadecimal after "$" or
// "0x" with up to eight digits, taken as a 32-bit pattern.
std::optional<int> ParseInteger(std::string_view text) {
    // One leading sign is taken before the prefix, so "-$1" is hex 1 negated to -1, while "$-1"
    // fails in ParseDigits.
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::optional<std::int64_t> number;
    bool hex = false;
    if (!text.empty() && text.front() == '$') {
        hex = true;
        number = ParseDigits(text.substr(1), 16);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hex = true;
        number = ParseDigits(text.substr(2), 16);
    } else {
        number = ParseDigits(text, 10);
    }
    if (!number)
        return std::nullopt;
    std::int64_t value = *number;
    // A hex value is reinterpreted as a 32-bit pattern: $FFFFFFFF is 4294967295, which becomes -1
    // here and then passes the range check.
    if (hex)
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    if (negative)
        value = -value;
    // Only a decimal value can leave the range here. For example, 4294967296 has 10 digits and
    // parses, but is rejected here, so ReadInteger returns its default.
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

TMemIniFile::TMemIniFile(const std::string& fileName) {
    LoadFromFile(fileName);
}

bool TMemIniFile::LoadFromFile(const std::string& fileName) {
    // fileName_ is stored even when the file is missing, so a later UpdateFile creates it.
    // Content, mark and line break are reset before the early return, so a failed load keeps
    // nothing from an earlier one.
    const std::string path = ResolveCase(fileName);
    const std::optional<std::string> content = ReadFileIfExists(path);
    fileName_ = path;
    Clear();
    bom_ = false;
    lineBreak_ = "\r\n";
    if (!content)
        return false;
    std::string_view text = *content;
    if (HasUtf8Bom(text)) {
        bom_ = true;
        // The three mark bytes are removed before DetectLineBreak and SetStrings see the text, so
        // they never become part of the first line; bom_ lets UpdateFile write them back.
        text.remove_prefix(3);
    }
    lineBreak_ = std::string(DetectLineBreak(text));
    SetStrings(SplitLines(text));
    return true;
}

void TMemIniFile::UpdateFile(mode_t mode) const {
    if (fileName_.empty())
        throw std::logic_error("TMemIniFile::UpdateFile: no file name");
    // Every line, including the empty one GetStrings puts after each section, is followed by
    // lineBreak_. A loaded LF file therefore stays LF, and the text always ends with a break.
    std::string text = bom_ ? "\xEF\xBB\xBF" : "";
    for (const std::string& line : GetStrings()) {
        text += line;
        text += lineBreak_;
    }
    WriteFileAtomically(fileName_, text, mode);
}

// Only folded strings are compared, so "FILES" and "files" find the same entry.
const TMemIniFile::SectionEntry* TMemIniFile::Find(std::string_view section) const {
    const std::string folded = FoldCase(section);
    const auto it = std::find_if(sections_.begin(), sections_.end(),
                                 [&](const SectionEntry& s) { return s.folded == folded; });
    return it == sections_.end() ? nullptr : &*it;
}

// The const overload does the search: as_const selects it, and const_cast removes only the const
// that as_const added, since this object is non-const here.
TMemIniFile::SectionEntry* TMemIniFile::Find(std::string_view section) {
    return const_cast<SectionEntry*>(std::as_const(*this).Find(section));
}

// push_back may reallocate sections_, so a pointer or reference into it taken before this call
// must not be used after it. A new entry keeps the spelling of the call that created it.
TMemIniFile::SectionEntry& TMemIniFile::FindOrAdd(std::string_view section) {
    if (SectionEntry* found = Find(section))
        return *found;
    sections_.push_back({std::string(section), FoldCase(section), {}});
    return sections_.back();
}

const TMemIniFile::KeyEntry* TMemIniFile::FindValue(std::string_view section,
                                                    std::string_view ident) const {
    const SectionEntry* s = Find(section);
    if (s == nullptr)
        return nullptr;
    const std::string folded = FoldCase(ident);
    const auto it = std::find_if(s->values.begin(), s->values.end(),
                                 [&](const KeyEntry& v) { return v.folded == folded; });
    return it == s->values.end() ? nullptr : &*it;
}

std::string TMemIniFile::ReadString(std::string_view Section, std::string_view Ident,
                                    std::string_view Default) const {
    const KeyEntry* v = FindValue(Section, Ident);
    // The first key line of the name wins, so for "k=1" followed by "K=2" the result is "1".
    return v == nullptr ? std::string(Default) : v->value;
}

int TMemIniFile::ReadInteger(std::string_view Section, std::string_view Ident, int Default) const {
    const KeyEntry* v = FindValue(Section, Ident);
    if (v == nullptr)
        return Default;
    // Default also covers a value that fails ParseInteger, not only a missing key: "12abc" and
    // "4294967296" both give Default.
    return ParseInteger(v->value).value_or(Default);
}

bool TMemIniFile::ReadBool(std::string_view Section, std::string_view Ident, bool Default) const {
    // Default goes in as 1 or 0, and any nonzero integer reads as true, so "2" is true and an
    // unparsable value gives back the default.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(std::string_view Section, std::string_view Ident,
                              std::string_view Value) {
    // The checks run before FindOrAdd, so a rejected call adds no section.
    CheckIniSection(Section);
    CheckIniKey(Ident);
    CheckIniValue(Value);
    auto& section = FindOrAdd(Section);
    const std::string folded = FoldCase(Ident);
    // Only the first key line of the name changes, and its stored name keeps its case: writing
    // "K1" over "k1" leaves "k1".
    for (auto& v : section.values) {
        if (v.folded == folded) {
            v.value = std::string(Value);
            return;
        }
    }
    section.values.push_back({std::string(Ident), folded, std::string(Value)});
}

void TMemIniFile::WriteInteger(std::string_view Section, std::string_view Ident, int Value) {
    WriteString(Section, Ident, std::to_string(Value));
}

void TMemIniFile::WriteBool(std::string_view Section, std::string_view Ident, bool Value) {
    WriteString(Section, Ident, Value ? "1" : "0");
}

bool TMemIniFile::SectionExists(std::string_view Section) const {
    return Find(Section) != nullptr;
}

bool TMemIniFile::ValueExists(std::string_view Section, std::string_view Ident) const {
    return FindValue(Section, Ident) != nullptr;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const auto& s : sections_)
        names.push_back(s.name);
    return names;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view Section) const {
    std::vector<std::string> names;
    if (const auto* s = Find(Section))
        for (const auto& v : s->values)
            names.push_back(v.name);
    return names;
}

std::vector<std::string> TMemIniFile::ReadSectionValues(std::string_view Section) const {
    std::vector<std::string> lines;
    if (const auto* s = Find(Section))
        for (const auto& v : s->values)
            lines.push_back(v.name + "=" + v.value);
    return lines;
}

void TMemIniFile::EraseSection(std::string_view Section) {
    const std::string folded = FoldCase(Section);
    // Removes the section of that folded name together with its keys; a missing name changes
    // nothing.
    std::erase_if(sections_, [&](const auto& s) { return s.folded == folded; });
}

void TMemIniFile::DeleteKey(std::string_view Section, std::string_view Ident) {
    if (auto* s = Find(Section)) {
        const std::string folded = FoldCase(Ident);
        // Removes every key line of the name, duplicates included, but leaves the section even
        // when it becomes empty.
        std::erase_if(s->values, [&](const auto& v) { return v.folded == folded; });
    }
}

void TMemIniFile::Clear() {
    sections_.clear();
}

void TMemIniFile::SetStrings(const std::vector<std::string>& Lines) {
    Clear();
    // FindOrAdd may move sections_, which would leave current dangling. It is only used after
    // being set by the latest FindOrAdd, and adding to current->values does not move sections_.
    SectionEntry* current = nullptr; // re-taken after every section line
    for (const std::string& raw : Lines) {
        const std::string_view line = TrimBlanks(raw);
        if (line.empty() || line.front() == ';')
            continue;
        // The size check needs at least "[]", so a lone "[" is not a section. A line such as "[x"
        // without "]" falls through and is kept as a key only if it has "=".
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // A name seen before in any case returns the earlier entry, so later lines join it
            // under the first spelling.
            current = &FindOrAdd(TrimBlanks(line.substr(1, line.size() - 2)));
            continue;
        }
        // The split is at the first "=", so "x=y=z" stores key "x" with value "y=z"; quotes around
        // a value are kept as they are.
        const std::size_t equals = line.find('=');
        if (current == nullptr || equals == line.npos)
            continue;
        const std::string_view name = TrimBlanks(line.substr(0, equals));
        current->values.push_back(
            {std::string(name), FoldCase(name), std::string(TrimBlanks(line.substr(equals + 1)))});
    }
}

std::vector<std::string> TMemIniFile::GetStrings() const {
    std::vector<std::string> lines;
    for (const auto& s : sections_) {
        lines.push_back("[" + s.name + "]");
        for (const auto& v : s.values)
            lines.push_back(v.name + "=" + v.value);
        // A blank line follows each section, including the last; an empty object gives no lines at
        // all.
        lines.emplace_back();
    }
    return lines;
}

void TextToMemIni(std::string_view Text, TMemIniFile& MemIni) {
    // Only the sections change; fileName_, bom_ and lineBreak_ keep their values.
    MemIni.SetStrings(SplitLines(Text));
}

std::string MemIniToText(const TMemIniFile& MemIni) {
    std::string text;
    for (const std::string& line : MemIni.GetStrings()) {
        text += line;
        // Always CR LF, whatever line break the object was loaded with.
        text += "\r\n";
    }
    return text;
}

} // namespace ferro
