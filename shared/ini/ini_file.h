#pragma once

#include "shared/platform/file_utils.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ferro {

// INI files with the Windows private-profile rules. A file is UTF-8 (a
// byte-order mark is skipped and kept), with CR LF, LF or CR line breaks.
// Each line is trimmed of spaces and tabs; "[name" up to "]" opens a section;
// a line starting with ";" is a comment; a key line is split at its first
// "=" and both sides are trimmed; a value enclosed in matching double or
// single quotes loses them. Section and key names compare ignoring letter
// case (full Unicode case folding); of two sections or two keys of the same
// name the first counts. The file name is resolved ignoring letter case.

// The value of Key in Section, whole whatever its length; Default when the
// file, the section or the key is missing or the file cannot be read.
std::string IniReadString(const std::string& FileName, std::string_view Section,
                          std::string_view Key, std::string_view Default);

// The integer of the value: Default when the key is missing or its value
// empty; else leading blanks, an optional "-" and the leading decimal digits
// (none gives 0), clamped to the 32-bit range.
int IniReadInteger(const std::string& FileName, std::string_view Section, std::string_view Key,
                   int Default);

// IniReadInteger with the default 0 or 1; true when the lowest byte of that
// integer is not zero.
bool IniReadBool(const std::string& FileName, std::string_view Section, std::string_view Key,
                 bool Default);

// Writers keep every other line of the file as it was. IniWriteString
// replaces the first line of Key in the first section named Section, or adds
// the key after the last key of that section, or adds the section with the
// key at the end of the file. Lines end as the file's first line does (CR LF
// for a new file or a file without line breaks). The file is replaced
// atomically; a new file gets `mode`, an existing one keeps its mode.
// Throws std::invalid_argument for a section, key or value that would break
// the file's structure (a line break anywhere, "]" in a section name, "=" in
// a key or a key starting with "[" or ";"), std::system_error when the file
// cannot be read or written.
void IniWriteString(const std::string& FileName, std::string_view Section, std::string_view Key,
                    std::string_view Value, mode_t mode = 0644);
void IniWriteInteger(const std::string& FileName, std::string_view Section, std::string_view Key,
                     int Value, mode_t mode = 0644);
void IniWriteBool(const std::string& FileName, std::string_view Section, std::string_view Key,
                  bool Value, mode_t mode = 0644);

// Removes every section named Section with all its lines. Nothing happens
// when the file or the section is missing.
void IniEraseSection(const std::string& FileName, std::string_view Section);

// Removes every line of Key in the sections named Section. Nothing happens
// when the file or the key is missing.
void IniDeleteKey(const std::string& FileName, std::string_view Section, std::string_view Key);

// Checks shared with the in-memory INI object: throws std::invalid_argument
// for names and values that cannot be written as INI lines.
void CheckIniSection(std::string_view Section);
void CheckIniKey(std::string_view Key);
void CheckIniValue(std::string_view Value);

// The line break of INI text: that of its first line, CR LF when it has none.
std::string_view DetectLineBreak(std::string_view Text);

// A UTF-8 byte-order mark at the start of the text.
bool HasUtf8Bom(std::string_view Text);

} // namespace ferro
