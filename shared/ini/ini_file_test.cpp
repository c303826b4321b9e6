/*
 * Tests the free INI file functions on files in a temporary folder: readers are checked case by
 * case against a sample holding the format's awkward parts, and writers by the exact text the file
 * holds afterward. Each test makes its own TempDir, so no file passes from one test to another.
 * The helpers WriteFile, ReadAll and ModeOf move whole files in and out as byte strings, so line
 * breaks and byte-order marks are compared exactly.
 */
#include "shared/ini/ini_file.h"
#include "test_support.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace ferro {
namespace {

namespace fs = std::filesystem;

// A settings file with the awkward parts of the format: a byte-order mark,
// keys before the first section, comments, blanks around names and values,
// quotes, repeated keys and a repeated section.
const std::string kSample = "\xEF\xBB\xBF"
                            "orphan=1\r\n"
                            "[Settings]\r\n"
                            "; Port=1\r\n"
                            "  Port = 8080 \r\n"
                            "\tName=\t\"  quoted  \"\r\n"
                            "Single='x'\r\n"
                            "Mixed=\"x'\r\n"
                            "Empty=\r\n"
                            "port=9090\r\n"
                            "Eq=a=b\r\n"
                            "NoValueLine\r\n"
                            "[ \xC5\xBDivot ]\r\n"
                            "\xC4\x8C\xC3\xADslo=7\r\n"
                            "[settings]\r\n"
                            "Extra=ignored\r\n";

// A key that is found returns its trimmed text with matching quotes removed, and every miss falls
// back to "(default)". Each default case therefore names a sample line that must not count as a
// key of [Settings].
TEST(IniFile, ReadString) {
    TempDir temp;
    const std::string file = temp.path() + "/Ferrolink.ini";
    WriteFile(file, kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"Settings", "Port", "8080"},
        {"SETTINGS", "PORT", "8080"}, // first of two equal keys
        {"Settings", "Name", "  quoted  "},
        {"Settings", "Single", "x"},
        {"Settings", "Mixed", "\"x'"}, // quotes must match
        {"Settings", "Empty", ""},
        {"Settings", "Eq", "a=b"},
        {"Settings", "; Port", "(default)"},
        {"Settings", "NoValueLine", "(default)"},
        {"Settings", "orphan", "(default)"},
        {"Settings", "Extra", "(default)"}, // the second [settings] does not count
        {"\xC5\xBEIVOT", "\xC4\x8D\xC3\x8DSLO", "7"},
        {"Missing", "Port", "(default)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IniReadString(file, c.section, c.key, "(default)"), c.expected)
            << c.section << "/" << c.key;
    // The path differs in letter case from the file on disk and must still resolve to the sample,
    // giving the first Port of the first section.
    EXPECT_EQ(IniReadString(temp.path() + "/FERROLINK.INI", "settings", "port", ""), "8080");
    // A missing file and a folder in place of the file both give the default rather than throwing.
    EXPECT_EQ(IniReadString(temp.path() + "/none.ini", "Settings", "Port", "d"), "d");
    EXPECT_EQ(IniReadString(temp.path(), "Settings", "Port", "d"), "d"); // a folder
}

// The same file is written once for each kind of line break, with the long value between two short
// keys. A mishandled break or a value cut at some buffer size would then show in B or Long.
TEST(IniFile, ReadsEveryLineBreakAndLongValuesWhole) {
    TempDir temp;
    const std::string file = temp.path() + "/a.ini";
    const std::string longValue(10000, 'v');
    for (const char* brk : {"\n", "\r", "\r\n"}) {
        WriteFile(file, std::string("[S]") + brk + "A=1" + brk + "Long=" + longValue + brk + "B=2");
        EXPECT_EQ(IniReadString(file, "S", "B", ""), "2");
        EXPECT_EQ(IniReadString(file, "S", "Long", ""), longValue);
    }
}

TEST(IniFile, ReadIntegerAndBool) {
    TempDir temp;
    const std::string file = temp.path() + "/n.ini";
    WriteFile(file, "[N]\n"
                    "Plain=12\nNeg= -7x\nText=abc\nEmpty=\nHuge=99999999999\n"
                    "Tiny=-99999999999\nPlus=+5\nQuoted=\"42\"\nTwo=2\nB256=256\nHex=0x1F\n");
    struct Case {
        const char* key;
        int expected;
    };
    // " -7x" reads its leading digits as -7, and "+5" gives 0 because only "-" is taken as a sign.
    // The quotes around 42 go before parsing, "0x1F" stops after its leading 0, and values beyond
    // 32 bits clamp to INT_MAX or INT_MIN. Empty and Missing both take the default -1.
    const Case cases[] = {
        {"Plain", 12},     {"Neg", -7},       {"Text", 0}, {"Empty", -1},  {"Missing", -1},
        {"Huge", INT_MAX}, {"Tiny", INT_MIN}, {"Plus", 0}, {"Quoted", 42}, {"Hex", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IniReadInteger(file, "N", c.key, -1), c.expected) << c.key;

    // Where the value decides, each bool read passes the opposite default, so a result equal to
    // the default appears only for Missing, Empty and the missing file.
    EXPECT_TRUE(IniReadBool(file, "N", "Two", false));
    EXPECT_FALSE(IniReadBool(file, "N", "B256", true)); // lowest byte is zero
    EXPECT_FALSE(IniReadBool(file, "N", "Text", true));
    EXPECT_TRUE(IniReadBool(file, "N", "Missing", true));
    EXPECT_TRUE(IniReadBool(file, "N", "Empty", true));
    EXPECT_FALSE(IniReadBool(temp.path() + "/none.ini", "N", "Two", false));
}

// The file is set to 0600, unlike the writers' default 0644, so the later ModeOf check shows that
// an existing file keeps its mode through the atomic replacement.
TEST(IniFile, WritersKeepEveryOtherLine) {
    TempDir temp;
    const std::string file = temp.path() + "/Ferrolink.ini";
    WriteFile(file, "; settings\n"
                    "[Settings]\n"
                    "Port=8080\n"
                    "port=1\n"
                    "\n"
                    "; logs\n"
                    "[Log]\n"
                    "Days=7\n"
                    "[Settings]\n"
                    "Port=2\n");
    ::chmod(file.c_str(), 0600);

    // Both the path and the section name differ in case from the file. Only Port=8080 in the first
    // [Settings] changes, while port=1 and the second section's Port=2 stay.
    IniWriteString(temp.path() + "/FERROLINK.ini", "settings", "Port", "9090"); // first line only
    IniWriteInteger(file, "Settings", "Timeout", -5); // after the section's last key
    IniWriteBool(file, "New", "On", true);            // a new section at the end
    IniWriteString(file, "Log", "Days", "7");         // unchanged
    // Timeout lands after port=1, the last key line of the first section, and before that
    // section's blank line; [New] is appended after the file's last line.
    EXPECT_EQ(ReadAll(file), "; settings\n"
                             "[Settings]\n"
                             "Port=9090\n"
                             "port=1\n"
                             "Timeout=-5\n"
                             "\n"
                             "; logs\n"
                             "[Log]\n"
                             "Days=7\n"
                             "[Settings]\n"
                             "Port=2\n"
                             "[New]\n"
                             "On=1\n");
    EXPECT_EQ(ModeOf(file), 0600u);

    IniDeleteKey(file, "SETTINGS", "port"); // every line of it, in both sections
    IniEraseSection(file, "log");
    IniDeleteKey(file, "Settings", "Missing");
    IniEraseSection(file, "Missing");
    // The second [Settings] header remains though it is now empty. "; logs" also stays, because it
    // lies before the [Log] header where the erased section starts.
    EXPECT_EQ(ReadAll(file), "; settings\n"
                             "[Settings]\n"
                             "Timeout=-5\n"
                             "\n"
                             "; logs\n"
                             "[Settings]\n"
                             "[New]\n"
                             "On=1\n");
}

TEST(IniFile, WritersOnNewAndMarkedFiles) {
    TempDir temp;
    const std::string file = temp.path() + "/new.ini";
    IniEraseSection(file, "S");
    IniDeleteKey(file, "S", "K");
    EXPECT_FALSE(fs::exists(file)); // nothing to remove: no file made

    // The first write creates the file with 0640 and CR LF breaks; the second write's 0600 is
    // ignored because the file exists by then.
    IniWriteString(file, "S", "K", "v", 0640);
    IniWriteString(file, "S", "L", "w", 0600);
    EXPECT_EQ(ReadAll(file), "[S]\r\nK=v\r\nL=w\r\n");
    EXPECT_EQ(ModeOf(file), 0640u);

    const std::string marked = temp.path() + "/marked.ini";
    // The marked file has a byte-order mark and no final line break. The write keeps the mark,
    // uses CR LF because the file has no break to copy, and ends the rewritten last line with one;
    // the raw value bytes read back unchanged.
    WriteFile(marked, "\xEF\xBB\xBF[S]\r\nK=1");
    IniWriteString(marked, "S", "K", "\xC5\xBE");
    EXPECT_EQ(ReadAll(marked), "\xEF\xBB\xBF[S]\r\nK=\xC5\xBE\r\n");
    EXPECT_EQ(IniReadString(marked, "S", "K", ""), "\xC5\xBE");
}

TEST(IniFile, WritersRefuseWhatWouldBreakTheFile) {
    TempDir temp;
    const std::string file = temp.path() + "/s.ini";
    WriteFile(file, "[S]\nK=1\n");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"S", "K", "1\n[Admin]\nPassword=x"},
        {"S", "K", "a\rb"},
        {"S", "K=x", "1"},
        {"S", "[T]", "1"},
        {"S", " ;K", "1"},
        {"S]", "K", "1"},
        {"S\n", "K", "1"},
    };
    // Every case must throw before the file is touched, which the unchanged text afterward
    // confirms. Without the check, the first case's value would add a section of its own.
    for (const Case& c : cases)
        EXPECT_THROW(IniWriteString(file, c.section, c.key, c.value), std::invalid_argument)
            << c.section << "/" << c.key << "/" << c.value;
    EXPECT_EQ(ReadAll(file), "[S]\nK=1\n");

    const std::string folder = temp.path() + "/folder.ini";
    fs::create_directory(folder);
    // A folder in place of the file gives std::system_error, and the folder must still exist
    // afterward, so a failed write leaves the target as it was.
    EXPECT_THROW(IniWriteString(folder, "S", "K", "1"), std::system_error);
    EXPECT_TRUE(fs::is_directory(folder));
}

} // namespace
} // namespace ferro
