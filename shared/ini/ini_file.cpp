/*
 * Reads and edits INI files under private-profile rules: section and key names are compared after
 * FoldCase, ';' lines are comments, and values lose surrounding blanks and one pair of matching
 * quotes. Readers load the whole file through ReadQuietly and FindValue and turn any read error
 * into the caller's default. Writers check their arguments, load the file as IniLines while
 * keeping its BOM and line break, edit the line list with help from FindSections, and write the
 * result back with WriteFileAtomically. ParseLine is the one parser shared by reading, finding and
 * editing, so all of them classify lines the same way.
 */
#include "shared/ini/ini_file.h"

#include "shared/platform/atomic_file.h"
#include "shared/platform/path_resolver.h"
#include "shared/text/string_utils.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ferro {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct ParsedLine {
    enum Kind { Other, Section, Key } kind = Other;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // key value, trimmed, quotes removed
};

// Blank and ';' lines stay Other; a '[' line is a section even without ']' ("[abc" names abc); any
// other line needs '=' to be a key. A value loses its quotes only when both ends use the same
// mark: 'a' gives a, while a value opening with ' and closing with " stays as written.
ParsedLine ParseLine(std::string_view raw) {
    ParsedLine line;
    const std::string_view text = TrimBlanks(raw);
    if (text.empty() || text.front() == ';')
        return line;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        line.kind = ParsedLine::Section;
        line.name = TrimBlanks(text.substr(1, close == text.npos ? text.npos : close - 1));
        return line;
    }
    const std::size_t equals = text.find('=');
    if (equals == text.npos)
        return line;
    line.kind = ParsedLine::Key;
    line.name = TrimBlanks(text.substr(0, equals));
    std::string_view value = TrimBlanks(text.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    line.value = value;
    return line;
}

// An INI file as lines, with what is needed to write it back the same way.
struct IniLines {
    // A file with no BOM and no line breaks, or a file that does not exist, keeps these defaults,
    // so new files are written with CRLF breaks.
    bool bom = false;
    std::string lineBreak = "\r\n";
    std::vector<std::string> lines;
};

IniLines SplitIni(std::string_view content) {
    IniLines ini;
    if (HasUtf8Bom(content)) {
        ini.bom = true;
        content.remove_prefix(kBom.size());
    }
    ini.lineBreak = std::string(DetectLineBreak(content));
    ini.lines = SplitLines(content);
    return ini;
}

std::string JoinIni(const IniLines& ini) {
    // Every line, the last one included, is followed by the line break.
    std::string text = ini.bom ? std::string(kBom) : std::string();
    for (const std::string& line : ini.lines) {
        text += line;
        text += ini.lineBreak;
    }
    return text;
}

std::optional<std::string> ReadQuietly(const std::string& fileName) {
    try {
        // Any system_error while resolving or reading becomes nullopt, so readers return their
        // default instead of throwing.
        return ReadFileIfExists(ResolveCase(fileName));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// The value of a key under the private-profile rules.
std::optional<std::string> FindValue(std::string_view content, std::string_view section,
                                     std::string_view key) {
    if (HasUtf8Bom(content))
        content.remove_prefix(kBom.size());
    const std::string wantedSection = FoldCase(section);
    const std::string wantedKey = FoldCase(key);
    bool inSection = false;
    bool sectionSeen = false;
    for (const std::string& raw : SplitLines(content)) {
        const ParsedLine line = ParseLine(raw);
        if (line.kind == ParsedLine::Section) {
            if (inSection)
                return std::nullopt; // only the first section of that name counts
            inSection = !sectionSeen && FoldCase(line.name) == wantedSection;
            sectionSeen = sectionSeen || inSection;
        } else if (inSection && line.kind == ParsedLine::Key && FoldCase(line.name) == wantedKey) {
            return std::string(line.value);
        }
    }
    return std::nullopt;
}

// Index ranges [header, end) of the sections named `section`.
struct SectionRange {
    std::size_t header = 0;
    std::size_t end = 0;
};

// A range runs from its header to the next section header of any name, or to the end of the lines;
// every section with the wanted name gets its own range, in file order.
std::vector<SectionRange> FindSections(const std::vector<std::string>& lines,
                                       std::string_view section) {
    const std::string wanted = FoldCase(section);
    std::vector<SectionRange> ranges;
    bool open = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine line = ParseLine(lines[i]);
        if (line.kind != ParsedLine::Section)
            continue;
        if (open) {
            ranges.back().end = i;
            open = false;
        }
        if (FoldCase(line.name) == wanted) {
            ranges.push_back({i, lines.size()});
            open = true;
        }
    }
    return ranges;
}

bool IsKeyLine(std::string_view raw, const std::string& foldedKey) {
    const ParsedLine line = ParseLine(raw);
    return line.kind == ParsedLine::Key && FoldCase(line.name) == foldedKey;
}

// Reads the file for a writer; false when it does not exist.
bool LoadForWriting(const std::string& path, IniLines& ini) {
    // Read errors are not caught here, so they reach the writer's caller.
    const std::optional<std::string> content = ReadFileIfExists(path);
    if (!content)
        return false;
    ini = SplitIni(*content);
    return true;
}

} // namespace

bool HasUtf8Bom(std::string_view Text) {
    return Text.substr(0, kBom.size()) == kBom;
}

// The first break found decides: "a\r\nb" gives "\r\n", "a\rb" gives "\r", "a\nb" gives "\n", and
// a text with no break gets "\r\n".
std::string_view DetectLineBreak(std::string_view Text) {
    const std::size_t brk = Text.find_first_of("\r\n");
    if (brk == Text.npos || Text[brk] == '\n')
        return brk == Text.npos ? "\r\n" : "\n";
    return brk + 1 < Text.size() && Text[brk + 1] == '\n' ? "\r\n" : "\r";
}

// These checks reject names that ParseLine would read back differently: a ']' would cut a section
// name short, and a line break would split the line in two.
void CheckIniSection(std::string_view Section) {
    if (Section.find_first_of("\r\n") != Section.npos)
        throw std::invalid_argument("An INI section name may not contain a line break");
    if (Section.find(']') != Section.npos)
        throw std::invalid_argument("An INI section name may not contain \"]\"");
}

// A key containing '=' would be read back under a shorter name, and a key starting with '[' or ';'
// would read as a section or a comment.
void CheckIniKey(std::string_view Key) {
    if (Key.find_first_of("\r\n") != Key.npos)
        throw std::invalid_argument("An INI key may not contain a line break");
    if (Key.find('=') != Key.npos)
        throw std::invalid_argument("An INI key may not contain \"=\"");
    const std::string_view trimmed = TrimBlanks(Key);
    if (!trimmed.empty() && (trimmed.front() == '[' || trimmed.front() == ';'))
        throw std::invalid_argument("An INI key may not start with \"[\" or \";\"");
}

void CheckIniValue(std::string_view Value) {
    if (Value.find_first_of("\r\n") != Value.npos)
        throw std::invalid_argument("An INI value may not contain a line break");
}

std::string IniReadString(const std::string& FileName, std::string_view Section,
                          std::string_view Key, std::string_view Default) {
    const std::optional<std::string> content = ReadQuietly(FileName);
    if (!content)
        return std::string(Default);
    return FindValue(*content, Section, Key).value_or(std::string(Default));
}

int IniReadInteger(const std::string& FileName, std::string_view Section, std::string_view Key,
                   int Default) {
    const std::optional<std::string> content = ReadQuietly(FileName);
    if (!content)
        return Default;
    const std::optional<std::string> value = FindValue(*content, Section, Key);
    // A missing or empty value gives the default. Otherwise the leading digits after blanks and an
    // optional '-' are read and any trailing text is ignored, so "12abc" gives 12 while "+5" and
    // "abc" give 0.
    if (!value || value->empty())
        return Default;
    std::size_t i = value->find_first_not_of(" \t");
    if (i == std::string::npos)
        return 0;
    const bool negative = (*value)[i] == '-';
    if (negative)
        ++i;
    long long number = 0;
    // The magnitude is capped at INT_MAX + 1 on each digit so the long long cannot overflow; after
    // the sign is applied, "-9999999999" gives INT_MIN and "9999999999" gives INT_MAX.
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) {
        number = number * 10 + ((*value)[i] - '0');
        if (number > static_cast<long long>(INT_MAX) + 1)
            number = static_cast<long long>(INT_MAX) + 1; // stays clamped
    }
    if (negative)
        number = -number;
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

bool IniReadBool(const std::string& FileName, std::string_view Section, std::string_view Key,
                 bool Default) {
    // Only the low eight bits count: 2 reads as true, but 256 reads as false.
    return (IniReadInteger(FileName, Section, Key, Default ? 1 : 0) & 0xFF) != 0;
}

void IniWriteString(const std::string& FileName, std::string_view Section, std::string_view Key,
                    std::string_view Value, mode_t mode) {
    CheckIniSection(Section);
    CheckIniKey(Key);
    CheckIniValue(Value);
    const std::string path = ResolveCase(FileName);
    IniLines ini;
    // A missing file leaves the IniLines defaults in place, so the write creates the file with the
    // new section and CRLF breaks.
    LoadForWriting(path, ini);
    const std::string newLine = std::string(Key) + "=" + std::string(Value);

    const std::vector<SectionRange> sections = FindSections(ini.lines, Section);
    if (sections.empty()) {
        ini.lines.push_back("[" + std::string(Section) + "]");
        ini.lines.push_back(newLine);
    } else {
        // Only the first section with that name is edited, which matches FindValue reading only
        // the first.
        const SectionRange& range = sections.front();
        const std::string foldedKey = FoldCase(Key);
        // insertAt follows the last key line, so a new key lands after the section's keys and
        // before any trailing blank or comment lines: with "[a]", "x=1", ";c", a new y=2 goes
        // between x=1 and ";c".
        std::size_t insertAt = range.header + 1;
        bool replaced = false;
        for (std::size_t i = range.header + 1; i < range.end && !replaced; ++i) {
            if (IsKeyLine(ini.lines[i], foldedKey)) {
                // An identical line means nothing would change, so the file is not rewritten at
                // all.
                if (ini.lines[i] == newLine)
                    return;
                ini.lines[i] = newLine;
                replaced = true;
            } else if (ParseLine(ini.lines[i]).kind == ParsedLine::Key) {
                insertAt = i + 1;
            }
        }
        if (!replaced)
            ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), newLine);
    }
    WriteFileAtomically(path, JoinIni(ini), mode);
}

void IniWriteInteger(const std::string& FileName, std::string_view Section, std::string_view Key,
                     int Value, mode_t mode) {
    IniWriteString(FileName, Section, Key, std::to_string(Value), mode);
}

void IniWriteBool(const std::string& FileName, std::string_view Section, std::string_view Key,
                  bool Value, mode_t mode) {
    IniWriteString(FileName, Section, Key, Value ? "1" : "0", mode);
}

void IniEraseSection(const std::string& FileName, std::string_view Section) {
    const std::string path = ResolveCase(FileName);
    IniLines ini;
    if (!LoadForWriting(path, ini))
        return;
    const std::vector<SectionRange> sections = FindSections(ini.lines, Section);
    if (sections.empty())
        return;
    // Erasing from the last range backwards keeps the indexes of the earlier ranges valid.
    for (auto it = sections.rbegin(); it != sections.rend(); ++it)
        ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(it->header),
                        ini.lines.begin() + static_cast<std::ptrdiff_t>(it->end));
    WriteFileAtomically(path, JoinIni(ini));
}

void IniDeleteKey(const std::string& FileName, std::string_view Section, std::string_view Key) {
    const std::string path = ResolveCase(FileName);
    IniLines ini;
    if (!LoadForWriting(path, ini))
        return;
    const std::string foldedKey = FoldCase(Key);
    // Every section with that name loses every matching key line. Lines are marked first and the
    // unmarked ones copied afterwards, so the indexes stay valid during the scan.
    std::vector<bool> drop(ini.lines.size(), false);
    bool changed = false;
    for (const SectionRange& range : FindSections(ini.lines, Section))
        for (std::size_t i = range.header + 1; i < range.end; ++i)
            if (IsKeyLine(ini.lines[i], foldedKey))
                changed = drop[i] = true;
    if (!changed)
        return;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < ini.lines.size(); ++i)
        if (!drop[i])
            kept.push_back(std::move(ini.lines[i]));
    ini.lines = std::move(kept);
    WriteFileAtomically(path, JoinIni(ini));
}

} // namespace ferro
