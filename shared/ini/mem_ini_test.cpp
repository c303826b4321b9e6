/*
 * Tests TMemIniFile on text passed through TextToMemIni, judging content by the lines GetStrings
 * returns. A file in a TempDir covers the loading and writing path, where the file's mark, line
 * break and mode must survive.
 */
#include "shared/ini/mem_ini.h"
#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;

TEST(MemIni, LoadsLinesByItsRules) {
    TMemIniFile ini;
    TextToMemIni("before=dropped\r\n"
                 "  [ Files ]  \n"
                 "; comment\r"
                 "\r\n"
                 " a.csv = 0CC175B9 \n"
                 "no equals sign\n"
                 "B.CSV=\n"
                 "x=y=z\n"
                 "[Other]\n"
                 "k=1\n"
                 "[files]\n"
                 "c.csv=3\n",
                 ini);
    // The later [files] joins the first section under its first spelling. Lines before any section
    // and lines without "=" are gone, and names and values are trimmed.
    EXPECT_EQ(ini.GetStrings(), (Lines{"[Files]", "a.csv=0CC175B9", "B.CSV=", "x=y=z", "c.csv=3",
                                       "", "[Other]", "k=1", ""}));
    EXPECT_EQ(ini.ReadSections(), (Lines{"Files", "Other"}));
    EXPECT_EQ(ini.ReadSection("FILES"), (Lines{"a.csv", "B.CSV", "x", "c.csv"}));
    EXPECT_EQ(ini.ReadSectionValues("other"), (Lines{"k=1"}));
    EXPECT_TRUE(ini.ReadSection("Missing").empty());
    EXPECT_EQ(ini.ReadString("files", "A.CSV", "d"), "0CC175B9");
    EXPECT_EQ(ini.ReadString("Files", "x", "d"), "y=z");
    EXPECT_EQ(ini.ReadString("Files", "before", "d"), "d");
    EXPECT_TRUE(ini.ValueExists("Files", "b.csv"));
    EXPECT_FALSE(ini.ValueExists("Files", "d.csv"));
    EXPECT_TRUE(ini.SectionExists("OTHER"));
    // Each GetStrings line, blank ones included, gets CR LF, whatever breaks the input had.
    EXPECT_EQ(MemIniToText(ini), "[Files]\r\na.csv=0CC175B9\r\nB.CSV=\r\nx=y=z\r\nc.csv=3\r\n\r\n"
                                 "[Other]\r\nk=1\r\n\r\n");
}

TEST(MemIni, ReadIntegerAndBool) {
    TMemIniFile ini;
    TextToMemIni("[N]\ndec=-12\nhex=0x1F\ndollar=$ff\nnegHex=-$1\nfull=$FFFFFFFF\n"
                 "tail=12abc\nempty=\nbig=4294967296\nplus=+3\nzero=0\ntwo=2\n",
                 ini);
    struct Case {
        const char* key;
        int expected;
    };
    // "full" is $FFFFFFFF read as a 32-bit pattern, giving -1. "tail" fails parsing and "big"
    // exceeds 32 bits, so both give the default 99, as "empty" and "missing" do.
    const Case cases[] = {
        {"dec", -12}, {"hex", 31},   {"dollar", 255}, {"negHex", -1},  {"full", -1},
        {"tail", 99}, {"empty", 99}, {"big", 99},     {"missing", 99}, {"plus", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadInteger("N", c.key, 99), c.expected) << c.key;
    EXPECT_FALSE(ini.ReadBool("N", "zero", true));
    EXPECT_TRUE(ini.ReadBool("N", "two", false));
    // tail fails parsing, so ReadBool gets its default back as 1, which is true.
    EXPECT_TRUE(ini.ReadBool("N", "tail", true));
    EXPECT_FALSE(ini.ReadBool("N", "missing", false));
}

TEST(MemIni, WritesAndRemoves) {
    TMemIniFile ini;
    TextToMemIni("[A]\nk1=1\nk2=2\n[B]\nx=1\n", ini);
    ini.WriteString("a", "K1", "one"); // in place, the stored name stays
    ini.WriteInteger("A", "k3", -3);   // appended to its section
    ini.WriteBool("C", "on", true);    // a new section at the end
    EXPECT_EQ(ini.GetStrings(),
              (Lines{"[A]", "k1=one", "k2=2", "k3=-3", "", "[B]", "x=1", "", "[C]", "on=1", ""}));

    ini.DeleteKey("A", "K2");
    ini.EraseSection("b");
    ini.DeleteKey("Missing", "x");
    EXPECT_EQ(ini.GetStrings(), (Lines{"[A]", "k1=one", "k3=-3", "", "[C]", "on=1", ""}));

    EXPECT_THROW(ini.WriteString("A", "k", "1\r\n[B]"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("A", "k=v", "1"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("A]", "k", "1"), std::invalid_argument);
    // The rejected writes added no section and changed nothing.
    EXPECT_EQ(ini.ReadSections(), (Lines{"A", "C"}));

    ini.Clear();
    EXPECT_TRUE(ini.GetStrings().empty());
    EXPECT_EQ(MemIniToText(ini), "");
}

TEST(MemIni, LoadFromFileAndUpdateFile) {
    TempDir temp;
    const std::string file = temp.path() + "/Console.ini";
    { std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF[Saved]\nLast=1\n"; }
    ::chmod(file.c_str(), 0600);

    // The name differs in case from the file, and FileName() must give the path as it exists on
    // disk.
    TMemIniFile ini(temp.path() + "/CONSOLE.INI");
    EXPECT_EQ(ini.FileName(), file);
    EXPECT_EQ(ini.ReadInteger("saved", "last", 0), 1);
    ini.WriteInteger("Saved", "Last", 2);
    ini.WriteString("FormPlacement", "Left", "10");
    ini.UpdateFile();
    // The file's LF breaks and byte-order mark are kept, and a blank line follows each section.
    EXPECT_EQ(ReadAll(file), "\xEF\xBB\xBF[Saved]\nLast=2\n\n[FormPlacement]\nLeft=10\n\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file keeps its 0600 although UpdateFile was called with the default mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    TMemIniFile fresh;
    // The load fails but remembers the name, so UpdateFile later creates the file with CR LF and
    // no mark.
    EXPECT_FALSE(fresh.LoadFromFile(temp.path() + "/new.ini"));
    fresh.WriteString("S", "K", "v");
    fresh.UpdateFile(0640);
    EXPECT_EQ(ReadAll(temp.path() + "/new.ini"), "[S]\r\nK=v\r\n\r\n");

    // A default-constructed object has no file name, so there is nowhere to write.
    EXPECT_THROW(TMemIniFile().UpdateFile(), std::logic_error);
}

} // namespace
} // namespace ferro
