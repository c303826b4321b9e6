#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ferro {

// INI content held in memory: sections in order, each with its "name=value"
// lines in order. Section and key names compare ignoring letter case (full
// Unicode case folding); values are kept as stored.
class TMemIniFile {
public:
    TMemIniFile() = default;
    // Loads the file when it exists (see LoadFromFile).
    explicit TMemIniFile(const std::string& fileName);

    const std::string& FileName() const { return fileName_; }

    // Replaces the content by that of the file (resolved ignoring letter case)
    // and remembers the file's name, byte-order mark and line break. Returns
    // false, with the object empty, when the file does not exist; throws
    // std::system_error when it cannot be read.
    bool LoadFromFile(const std::string& fileName);
    // Writes the content to FileName() atomically, with the line break and
    // byte-order mark it was loaded with (CR LF and none by default). A new
    // file gets `mode`; an existing one keeps its mode. Throws
    // std::system_error on failure, std::logic_error without a file name.
    void UpdateFile(mode_t mode = 0644) const;

    std::string ReadString(std::string_view Section, std::string_view Ident,
                           std::string_view Default) const;
    // Decimal, or hexadecimal after "0x" or "$", with an optional sign; any
    // other value gives Default.
    int ReadInteger(std::string_view Section, std::string_view Ident, int Default) const;
    bool ReadBool(std::string_view Section, std::string_view Ident, bool Default) const;

    // Replace the value of the first line of Ident, or append the line to the
    // section; a missing section is appended. Throw std::invalid_argument for
    // names and values that cannot be written as INI lines.
    void WriteString(std::string_view Section, std::string_view Ident, std::string_view Value);
    void WriteInteger(std::string_view Section, std::string_view Ident, int Value);
    void WriteBool(std::string_view Section, std::string_view Ident, bool Value);

    bool SectionExists(std::string_view Section) const;
    bool ValueExists(std::string_view Section, std::string_view Ident) const;
    std::vector<std::string> ReadSections() const;
    // Key names of a section, in order.
    std::vector<std::string> ReadSection(std::string_view Section) const;
    // "name=value" lines of a section, in order.
    std::vector<std::string> ReadSectionValues(std::string_view Section) const;
    void EraseSection(std::string_view Section);
    // Removes every line of Ident in the section.
    void DeleteKey(std::string_view Section, std::string_view Ident);
    void Clear();

    // Replaces the content by INI lines: each line is trimmed; empty lines,
    // lines starting with ";" and lines before the first section are
    // dropped; "[x]" opens section x (a repeated name continues the earlier
    // section); a line with "=" is stored as its trimmed key, "=" and its
    // trimmed value; other lines are dropped.
    void SetStrings(const std::vector<std::string>& Lines);
    // For each section "[name]", its lines, then one empty line.
    std::vector<std::string> GetStrings() const;

private:
    struct KeyEntry {
        std::string name;
        std::string folded;
        std::string value;
    };
    struct SectionEntry {
        std::string name;
        std::string folded;
        std::vector<KeyEntry> values;
    };

    const SectionEntry* Find(std::string_view section) const;
    SectionEntry* Find(std::string_view section);
    SectionEntry& FindOrAdd(std::string_view section);
    const KeyEntry* FindValue(std::string_view section, std::string_view ident) const;

    std::vector<SectionEntry> sections_;
    std::string fileName_;
    bool bom_ = false;
    std::string lineBreak_ = "\r\n";
};

// Replaces the content of MemIni by the INI text (lines split at CR LF, LF or
// CR).
void TextToMemIni(std::string_view Text, TMemIniFile& MemIni);

// The lines of MemIni, each followed by CR LF.
std::string MemIniToText(const TMemIniFile& MemIni);

} // namespace ferro
