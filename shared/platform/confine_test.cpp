/*
 * Checks ConfineName, which takes one entry name, and ConfineRelativePath, which takes a path of
 * several components, against a real temporary folder. Hostile names must throw ConfinementError
 * from both calls; these include empty names, dot steps, absolute or drive paths, control and
 * malformed bytes, and over-long components. Ordinary names come back joined to the folder, with
 * the letter case of entries that already exist. Names of the program's temporary files are
 * refused anywhere in a path, and the error message quotes the refused name escaped and shortened.
 */
#include "shared/platform/confine.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;

using namespace std::string_literals;

// One byte longer than the longest component accepted further down.
const std::string kLongComponent(256, 'a');

TEST(Confine, RefusesHostileNames) {
    TempDir temp;
    // Both calls must refuse each entry. The "s" suffix on the NUL entry keeps its embedded zero
    // byte, which a plain literal would cut off after "a".
    const std::string hostile[] = {
        "",
        ".",
        "..",
        "./",
        "./.",
        "../x",
        "..\\x",
        "a/../../x",
        "a/..",
        "a\\..\\..\\x",
        "/etc/passwd",
        "\\x",
        "//server/share",
        "C:\\x",
        "C:x",
        "c:/x",
        "a\0b"s,
        "a\nb",
        "a\tb",
        "a\x7F",
        "\x1B[31m",
        kLongComponent,
        std::string(4097, 'a'),
        "a\xFF",
        "\xC0\xAE\xC0\xAE/x", // overlong dots
    };
    for (const std::string& name : hostile) {
        // QuoteName in the failure text keeps control and malformed bytes readable in the test
        // log.
        EXPECT_THROW(ConfineRelativePath(temp.path(), name), ConfinementError) << QuoteName(name);
        EXPECT_THROW(ConfineName(temp.path(), name), ConfinementError) << QuoteName(name);
    }
    // A single name may not hold folder delimiters at all.
    EXPECT_THROW(ConfineName(temp.path(), "a/b"), ConfinementError);
    EXPECT_THROW(ConfineName(temp.path(), "a\\b"), ConfinementError);
}

TEST(Confine, AcceptsNamesInsideTheFolder) {
    TempDir temp;
    const std::string& dir = temp.path();
    fs::create_directories(dir + "/Scanner01/In");

    // The lookup ignores letter case and returns the spelling already on disk, here "Scanner01"
    // for "scanner01".
    EXPECT_EQ(ConfineName(dir, "scanner01"), dir + "/Scanner01"); // reuses the existing entry
    EXPECT_EQ(ConfineName(dir, "New device"), dir + "/New device");
    EXPECT_EQ(ConfineName(dir, "00:11:22:33"), dir + "/00:11:22:33"); // not a drive prefix
    EXPECT_EQ(ConfineName(dir, "..."), dir + "/...");
    EXPECT_EQ(ConfineName(dir, "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"),
              dir + "/\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD");
    // A 255-byte component is accepted, while kLongComponent's 256 bytes are refused.
    EXPECT_EQ(ConfineName(dir, std::string(255, 'n')), dir + "/" + std::string(255, 'n'));

    // In a relative path a backslash counts as a delimiter and comes back as "/". ConfineName
    // refuses the same name outright.
    EXPECT_EQ(ConfineRelativePath(dir, "a\\b"), dir + "/a/b");
    // Each component is matched to its existing entry regardless of case, so "SCANNER01\\in"
    // becomes "Scanner01/In".
    EXPECT_EQ(ConfineRelativePath(dir, "SCANNER01\\in\\data.csv"), dir + "/Scanner01/In/data.csv");
    // Single-dot steps and a trailing delimiter drop out of a longer path instead of causing a
    // refusal, unlike a path made only of them.
    EXPECT_EQ(ConfineRelativePath(dir, "./x/./y/"), dir + "/x/y");
    EXPECT_EQ(ConfineRelativePath(dir, "x..y/..z"), dir + "/x..y/..z");
}

// Listings hide temporary files and the start removes them: a name of
// that form, anywhere in a path, would be silent data loss. Hidden names of
// other forms stay names like any other.
TEST(Confine, RefusesNamesOfTemporaryFilesOnly) {
    TempDir temp;
    const std::string& dir = temp.path();
    fs::create_directories(dir + "/In");
    // A real temporary file on disk, so the checks below can show that naming it in another letter
    // case is refused too.
    WriteFile(dir + "/In/.ferro-tmp-orders.csv-AbC123", "half");

    const std::string temporary[] = {
        ".ferro-tmp-orders.csv",
        ".ferro-tmp-",
        ".orders.csv.tmp-abc123",
        ".x.tmp-AbC123",
    };
    for (const std::string& name : temporary) {
        const std::string message =
            "Refused name " + QuoteName(name) + ": names of temporary files are not allowed";
        try {
            ConfineName(dir, name);
            ADD_FAILURE() << name << " not refused";
        } catch (const ConfinementError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        // Each form is refused as the whole path, as the last component after either delimiter,
        // and as a folder in the middle of a path.
        for (const std::string& path : {name, "In/" + name, "In\\" + name, name + "/x.csv"})
            EXPECT_THROW(ConfineRelativePath(dir, path), ConfinementError) << path;
    }
    // An existing temporary file named in another letter case.
    EXPECT_THROW(ConfineRelativePath(dir, "in/.FERRO-TMP-ORDERS.CSV-ABC123"), ConfinementError);
    EXPECT_THROW(ConfineName(dir + "/In", ".Ferro-Tmp-Orders.csv-abc123"), ConfinementError);

    // Near misses that must pass: no leading dot, no trailing dash, or a suffix of five or seven
    // characters where the refused forms carry six.
    const std::string accepted[] = {
        ".orders.csv",           ".ferro-tmp",
        "ferro-tmp-orders.csv",  "orders.csv.tmp-abc123",
        ".orders.csv.tmp-abc12", ".orders.csv.tmp-abc1234",
        ".FERRO-TMP-new.csv", // no such entry: kept as written, neither hidden nor removed
    };
    for (const std::string& name : accepted) {
        EXPECT_EQ(ConfineName(dir, name), dir + "/" + name);
        EXPECT_EQ(ConfineRelativePath(dir, "In/" + name), dir + "/In/" + name);
    }
}

TEST(Confine, MessageQuotesTheNameSafely) {
    TempDir temp;
    try {
        // This name both steps upward and holds CR and LF; for it, the reason reported is the
        // control character.
        ConfineRelativePath(temp.path(), "..\\evil\r\n\"x\"\xFF");
        FAIL() << "not refused";
    } catch (const ConfinementError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Refused name \"..\\\\evil\\x0D\\x0A\\\"x\\\"\\xFF\": the name contains a "
                  "control character");
    }
    // Past 100 characters the quoted name is cut, and "..." follows outside the closing quote.
    EXPECT_EQ(QuoteName(std::string(150, 'a')), "\"" + std::string(100, 'a') + "\"...");
}

} // namespace
} // namespace ferro
