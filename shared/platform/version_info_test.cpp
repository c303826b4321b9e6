#include "ferro/version.h"
#include "pe_image_builder.h"
#include "shared/platform/version_info.h"
#include "test_support.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ferro {
namespace {

using test::BuildPe;
using test::BuildVersionInfo;
using test::VersionSpec;

std::string WriteClient(const TempDir& dir, const VersionSpec& spec,
                        const std::string& name = "KestrumClient.exe") {
    const std::string path = dir.path() + "/" + name;
    BuildPe(BuildVersionInfo(spec)).Write(path);
    return path;
}

VersionSpec FullSpec() {
    VersionSpec spec;
    spec.tables = {{u"040904B0",
                    {{u"CompanyName", u"Kestrum"},
                     {u"FileDescription", u"Kestrum client program"},
                     {u"FileVersion", u"1.2.3.4"},
                     {u"InternalName", u"KestrumClient"},
                     {u"LegalCopyright", u"\u00A9 Kestrum"},
                     {u"OriginalFilename", u"KestrumClient.exe"},
                     {u"ProductName", u"Kestrum Client"},
                     {u"ProductVersion", u"1.2"}}}};
    return spec;
}

TEST(TFileVersionInfo, ReadsNumbersStringsAndTimesOfAClientBuild) {
    TempDir dir;
    const std::string path = WriteClient(dir, FullSpec());
    struct timespec times[2] = {{1600000000, 0}, {1612345678, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    TFileVersionInfo info;
    info.GetInfoFor(path);
    EXPECT_EQ(info.Major(), 1);
    EXPECT_EQ(info.Minor(), 2);
    EXPECT_EQ(info.Release(), 3);
    EXPECT_EQ(info.Build(), 4);
    EXPECT_EQ(info.FileVersion(), "1.2.3.4");
    EXPECT_EQ(info.CompanyName(), "Kestrum");
    EXPECT_EQ(info.FileDescription(), "Kestrum client program");
    EXPECT_EQ(info.FileVersionText(), "1.2.3.4");
    EXPECT_EQ(info.InternalName(), "KestrumClient");
    EXPECT_EQ(info.LegalCopyright(), "\u00A9 Kestrum");
    EXPECT_EQ(info.ProductName(), "Kestrum Client");
    EXPECT_EQ(info.ProductVersion(), "1.2");

    EXPECT_EQ(info.DatemModified(), ToLocalDateTime(times[1]));
    struct statx st {};
    ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st), 0);
    if (st.stx_mask & STATX_BTIME) {
        const struct timespec birth {
            static_cast<time_t>(st.stx_btime.tv_sec), static_cast<long>(st.stx_btime.tv_nsec)
        };
        EXPECT_EQ(info.DateCreated(), ToLocalDateTime(birth));
    } else {
        EXPECT_EQ(info.DateCreated(), info.DatemModified());
    }
}

TEST(TFileVersionInfo, AFileWithoutAVersionLeavesEveryFieldAsItWas) {
    TempDir dir;
    const std::string client = WriteClient(dir, FullSpec());
    const std::string text = dir.path() + "/notes.txt";
    std::ofstream(text) << "1.9.9.9\n";
    VersionSpec noTranslation;
    noTranslation.major = 9;
    noTranslation.translations.clear();
    const std::string untranslated = WriteClient(dir, noTranslation, "untranslated.exe");

    TFileVersionInfo info;
    info.GetInfoFor(client);
    const TDateTime modified = info.DatemModified();
    for (const std::string& other : {text, untranslated, dir.path() + "/missing.exe", dir.path()}) {
        SCOPED_TRACE(other);
        info.GetInfoFor(other);
        EXPECT_EQ(info.FileVersion(), "1.2.3.4");
        EXPECT_EQ(info.ProductName(), "Kestrum Client");
        EXPECT_EQ(info.DatemModified(), modified);
    }
}

TEST(GetFileVersionString, JoinsTheFirstPartsNumbers) {
    TempDir dir;
    VersionSpec spec;
    spec.major = 10;
    spec.minor = 0;
    spec.release = 65535;
    spec.build = 7;
    const std::string client = WriteClient(dir, spec);
    const std::string text = dir.path() + "/plain.txt";
    std::ofstream(text) << "plain";
    const std::string truncated = dir.path() + "/truncated.exe";
    std::filesystem::copy_file(client, truncated);
    std::filesystem::resize_file(truncated, std::filesystem::file_size(client) - 0x200 + 8);

    const struct {
        int parts;
        const char* client;
        const char* other;
    } cases[] = {
        {-1, "", ""},
        {0, "", ""},
        {1, "10", "0"},
        {2, "10.0", "0.0"},
        {3, "10.0.65535", "0.0.0"},
        {4, "10.0.65535.7", "0.0.0.0"},
        {5, "10.0.65535.7", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts);
        EXPECT_EQ(GetFileVersionString(client, c.parts), c.client);
        EXPECT_EQ(GetFileVersionString(text, c.parts), c.other);
        EXPECT_EQ(GetFileVersionString(truncated, c.parts), c.other);
        EXPECT_EQ(GetFileVersionString(dir.path() + "/missing.exe", c.parts), c.other);
    }
}

TEST(GetFileVersionString, OurOwnProgramHasTheProjectVersion) {
    const std::string expected = std::to_string(kProgramVersionMajor) + "." +
                                 std::to_string(kProgramVersionMinor) + "." +
                                 std::to_string(kProgramVersionPatch);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(GetFileVersionString(self, 3), expected);
    EXPECT_EQ(GetFileVersionString("/proc/self/exe", 4),
              expected + "." + std::to_string(kProgramVersionTweak));

    // A copy is another file, and an ELF program has no version resource.
    TempDir dir;
    const std::string copy = dir.path() + "/copy";
    std::filesystem::copy_file(self, copy);
    EXPECT_EQ(GetFileVersionString(copy, 3), "0.0.0");
}

TEST(IsNewerVersion, ComparesNumberByNumber) {
    const struct {
        const char* current;
        const char* other;
        bool newer;
    } cases[] = {
        {"1.0.0", "1.0.0", false},
        {"1.0.0", "1.0.0.1", true},
        {"1.0.0.1", "1.0.0", false},
        {"1.0.1", "1.0", false},
        {"1.2", "1.2.0", true},
        {"2.0", "10.0", true},
        {"10.0", "2.0", false},
        {"1.9.9.9", "2.0", true},
        {"1.2.3.4", "1.2.3.5", true},
        {"", "0", true},
        {"0", "", false},
        {"", "", false},
        {"1.2.3.4.9", "1.2.3.4", false},
        {"1.2.3.4", "1.2.3.4.x", false},
        {"-1", "", false},
        {"-2", "-1", true},
        {"+3", "3", false},
        {"1.2.", "1.2", false},
        {"007", "7", false},
        {"2147483647", "2147483646", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " / " + c.other);
        EXPECT_EQ(IsNewerVersion(c.current, c.other), c.newer);
    }
}

TEST(IsNewerVersion, APartThatIsNoIntegerRaisesAConversionError) {
    const struct {
        const char* current;
        const char* other;
        const char* message;
    } cases[] = {
        {"1..2", "1.0", "'' is not a valid integer value"},
        {".1", "1.0", "'' is not a valid integer value"},
        {"1.0", "1.0b", "'0b' is not a valid integer value"},
        {"1.0", "v2", "'v2' is not a valid integer value"},
        {"1. 2", "1", "' 2' is not a valid integer value"},
        {"1", "2 ", "'2 ' is not a valid integer value"},
        {"1", "+", "'+' is not a valid integer value"},
        {"1", "+-2", "'+-2' is not a valid integer value"},
        {"1", "0x10", "'0x10' is not a valid integer value"},
        {"2147483648", "1", "'2147483648' is not a valid integer value"},
        {"1", "1.-2147483649", "'-2147483649' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " / " + c.other);
        try {
            IsNewerVersion(c.current, c.other);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ClearBit, ClearsTheBitCountedFromOne) {
    const struct {
        std::int32_t value;
        std::uint8_t bit;
        std::int32_t result;
    } cases[] = {
        {3, 1, 2},          {3, 2, 1},
        {2, 1, 2},          {-1, 32, INT32_MAX},
        {-1, 0, INT32_MAX}, {INT32_MIN, 0, 0},
        {3, 33, 2},         {-1, 255, static_cast<std::int32_t>(0xBFFFFFFFu)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " bit " + std::to_string(c.bit));
        EXPECT_EQ(ClearBit(c.value, c.bit), c.result);
    }
}

} // namespace
} // namespace ferro
