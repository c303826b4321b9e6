/*
 * Checks ReadPeVersionResource, IsPeImage and ParseVersionInfoBlock against images made by BuildPe
 * from blocks made by BuildVersionInfo, mostly written to a temporary file and read back by name.
 * The cases cover PE32 and PE32+, a translation without its table, a resource about 100 MB into
 * the file, files that are not programs, every prefix of a file, single patched header or tree
 * fields and random damage. GuardedBytes places a block so that it ends exactly at a PROT_NONE
 * page, which turns any read past the block into a crash instead of a silent pass.
 */
#include "pe_image_builder.h"
#include "shared/platform/pe_version_resource.h"
#include "shared/platform/unique_fd.h"
#include "test_support.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/mman.h>
#include <tuple>

namespace ferro {
namespace {

using test::BuildPe;
using test::BuildVersionInfo;
using test::PeImage;
using test::PeOptions;
using test::VersionSpec;

// Bytes placed right before an inaccessible page, so that reading one byte
// past them faults.
class GuardedBytes {
public:
    // One page more than the data needs becomes the guard, e.g. with 4096-byte pages and 5000
    // bytes: pages = 2, size_ = 12288, the guard starts at 8192 and the data at 3192; empty data
    // still gets one writable page.
    explicit GuardedBytes(std::string_view data) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t pages = data.size() / page + 1;
        size_ = (pages + 1) * page;
        void* base =
            ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw std::runtime_error("mmap");
        base_ = static_cast<char*>(base);
        if (::mprotect(base_ + pages * page, page, PROT_NONE) != 0)
            throw std::runtime_error("mprotect");
        // The data ends exactly where the guard page begins, so the first byte past view_ faults.
        char* start = base_ + pages * page - data.size();
        std::copy(data.begin(), data.end(), start);
        view_ = std::string_view(start, data.size());
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    // Unmaps the writable pages and the guard page together.
    ~GuardedBytes() { ::munmap(base_, size_); }
    std::string_view view() const { return view_; }

private:
    char* base_ = nullptr;
    std::size_t size_ = 0;
    std::string_view view_;
};

// The first translation, 0409/04B0, has its table listed second and named in lower case, so a
// passing read shows the table is chosen by the first translation and found regardless of hex
// case. It also covers a minor of 65535, an empty value and non-ASCII text that must come out as
// UTF-8.
VersionSpec TwoLanguageSpec() {
    VersionSpec spec;
    spec.major = 7;
    spec.minor = 65535;
    spec.release = 0;
    spec.build = 1234;
    spec.translations = {{0x0409, 0x04B0}, {0x0407, 0x04E4}};
    spec.tables = {
        {u"040704E4", {{u"CompanyName", u"Andere Firma"}}},
        {u"040904b0",
         {{u"CompanyName", u"Kestrum s.r.o. \u2013 \u00C4rger"},
          {u"FileDescription", u"Client"},
          {u"ProductVersion", u""},
          {u"LegalCopyright", u"(c) 2024"}}},
    };
    return spec;
}

TEST(PeVersionResource, ReadsTheFixedVersionAndTheFirstTranslationsStrings) {
    TempDir dir;
    // Both optional header formats must give the same result.
    for (const bool pe32Plus : {false, true}) {
        SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
        const std::string path = dir.path() + "/client.exe";
        BuildPe(BuildVersionInfo(TwoLanguageSpec()), PeOptions{pe32Plus, 0x400}).Write(path);

        const std::optional<PeVersionResource> v = ReadPeVersionResource(path);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->major, 7);
        EXPECT_EQ(v->minor, 65535);
        EXPECT_EQ(v->release, 0);
        EXPECT_EQ(v->build, 1234);
        EXPECT_EQ(v->language, 0x0409);
        EXPECT_EQ(v->codePage, 0x04B0);
        const std::map<std::string, std::string> expected{
            {"CompanyName", "Kestrum s.r.o. \u2013 \u00C4rger"},
            {"FileDescription", "Client"},
            {"ProductVersion", ""},
            {"LegalCopyright", "(c) 2024"}};
        EXPECT_EQ(v->strings, expected);
        // The lookup is expected to ignore case, and a name that is not in the table gives an
        // empty string.
        EXPECT_EQ(v->String("companyname"), "Kestrum s.r.o. \u2013 \u00C4rger");
        EXPECT_EQ(v->String("ProductName"), "");
    }
}

TEST(PeVersionResource, ATranslationWithoutItsTableGivesTheNumbersAndNoStrings) {
    TempDir dir;
    VersionSpec spec;
    // No table exists for 0405/04E2, so the fixed numbers come from the default VersionSpec and
    // the strings stay empty.
    spec.translations = {{0x0405, 0x04E2}};
    const std::string path = dir.path() + "/client.exe";
    BuildPe(BuildVersionInfo(spec)).Write(path);
    const std::optional<PeVersionResource> v = ReadPeVersionResource(path);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->build, 4);
    EXPECT_TRUE(v->strings.empty());
}

TEST(PeVersionResource, ReadsAResourceFarIntoALargeFile) {
    TempDir dir;
    const std::string path = dir.path() + "/big.exe";
    // The gap of about 100 MB stays a hole in the file.
    BuildPe(BuildVersionInfo(VersionSpec{}), PeOptions{false, 100u << 20}).Write(path);
    const std::optional<PeVersionResource> v = ReadPeVersionResource(path);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->release, 3);
}

TEST(PeVersionResource, FilesWithoutAVersionResourceGiveNothing) {
    TempDir dir;
    VersionSpec noTranslation;
    noTranslation.translations.clear();
    PeImage noResourceDirectory = BuildPe(BuildVersionInfo(VersionSpec{}));
    // Zeroing the resource data directory entry leaves a valid PE with no resources at all.
    test::PutU32(noResourceDirectory.head, noResourceDirectory.resourceDirectory, 0);
    PeImage onlyOtherTypes = BuildPe(BuildVersionInfo(VersionSpec{}));
    // Replaces the id of the only type entry with 6, so the tree holds no version type.
    test::PutU32(onlyOtherTypes.resource, onlyOtherTypes.typeEntry, 6);

    const std::vector<std::pair<const char*, std::string>> cases{
        {"empty file", ""},
        {"just MZ", "MZ"},
        {"text file", "[Version]\r\nVersion=1.2.3.4\r\n"},
        {"ELF program", std::string("\x7f"
                                    "ELF\x02\x01\x01",
                                    7) +
                            std::string(200, '\0')},
        {"no resource directory", noResourceDirectory.Flat()},
        {"no version type", onlyOtherTypes.Flat()},
        {"no translation", BuildPe(BuildVersionInfo(noTranslation)).Flat()},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.path() + "/file";
        WriteFile(path, bytes);
        EXPECT_FALSE(ReadPeVersionResource(path).has_value());
    }
    // A directory is not a regular file, and a missing path cannot be opened; both give nothing.
    EXPECT_FALSE(ReadPeVersionResource(dir.path()).has_value());
    EXPECT_FALSE(ReadPeVersionResource(dir.path() + "/missing.exe").has_value());
}

// A program is told by its MZ header pointing at "PE\0\0", with or without
// a version resource.
TEST(PeVersionResource, IsPeImageLooksAtTheHeaders) {
    TempDir dir;
    std::string dosOnly(128, '\0');
    dosOnly[0] = 'M';
    dosOnly[1] = 'Z';
    // e_lfanew = 64 points inside the 128-byte file but at zeros, so the "PE\0\0" signature is
    // absent.
    dosOnly[0x3C] = 64; // points at zeros
    std::string far = dosOnly;
    // Byte 0x3F is the top byte of the little-endian e_lfanew, turning 64 into 0x7F000040, far
    // past the end.
    far[0x3F] = 0x7F; // beyond the end
    // A program is still a program when its resource directory is cleared.
    PeImage noResourceDirectory = BuildPe(BuildVersionInfo(VersionSpec{}));
    test::PutU32(noResourceDirectory.head, noResourceDirectory.resourceDirectory, 0);
    const std::vector<std::tuple<const char*, std::string, bool>> cases{
        {"program", BuildPe(BuildVersionInfo(VersionSpec{})).Flat(), true},
        {"program without resources", noResourceDirectory.Flat(), true},
        {"empty file", "", false},
        {"text file", "not a exe", false},
        {"MZ without PE", dosOnly, false},
        {"PE offset beyond the end", far, false},
    };
    for (const auto& [name, bytes, program] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.path() + "/file";
        WriteFile(path, bytes);
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        EXPECT_EQ(IsPeImage(fd.get()), program);
    }
}

TEST(PeVersionResource, EveryTruncationOfTheFileFailsCleanly) {
    TempDir dir;
    const PeImage image = BuildPe(BuildVersionInfo(TwoLanguageSpec()));
    const std::string full = image.Flat();
    const std::string path = dir.path() + "/cut.exe";
    // Every prefix from 0 bytes up to the whole file; a result is expected exactly once the prefix
    // reaches the end of the version block.
    for (std::size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE(length);
        WriteFile(path, full.substr(0, length));
        const std::optional<PeVersionResource> v = ReadPeVersionResource(path);
        ASSERT_EQ(v.has_value(), length >= image.VersionEnd());
        if (v) {
            EXPECT_EQ(v->build, 1234);
        }
    }
}

TEST(PeVersionResource, CorruptedHeadersAndTreesGiveNothing) {
    // One field is patched with a 2- or 4-byte value at a named member's offset plus offset, in
    // either the head or the resource section; readable tells whether the file must still parse.
    struct Case {
        const char* name;
        bool inHead; // else in the resource section
        std::size_t PeImage::*base;
        std::size_t offset;
        int width;
        std::uint32_t value;
        bool readable;
    };
    PeImage image = BuildPe(BuildVersionInfo(VersionSpec{}));
    // A null member pointer stands for offset 0, the start of the chosen part.
    std::size_t PeImage::*const kStart = nullptr; // offsets from the start
    // Field positions follow the PE layout: peOffset+6 is the section count, peOffset+20 the
    // optional header size, and optionalOffset+92 the PE32 directory count (2 leaves out the
    // resource directory, index 2). The version block cases work the same way: key characters
    // start at 6, the fixed information starts at 40 (6 + 32 key bytes, aligned to 4) and needs 52
    // bytes, so a total of 60 or a value length of 12 is too short. Only the oversized raw size of
    // the section must still read.
    const std::vector<Case> cases{
        {"e_lfanew far outside", true, kStart, 0x3C, 4, 0xFFFFFFF0u, false},
        {"e_lfanew at the end", true, kStart, 0x3C, 4, 0x3FE, false},
        {"bad PE signature", true, &PeImage::peOffset, 1, 2, 'X', false},
        {"unknown optional header", true, &PeImage::optionalOffset, 0, 2, 0x107, false},
        {"two data directories", true, &PeImage::optionalOffset, 92, 4, 2, false},
        {"optional header too short", true, &PeImage::peOffset, 24 - 4, 2, 96, false},
        {"optional header overlong", true, &PeImage::peOffset, 24 - 4, 2, 0xFFFF, false},
        {"65535 sections", true, &PeImage::peOffset, 6, 2, 0xFFFF, false},
        {"resources outside every section", true, &PeImage::resourceDirectory, 0, 4, 0x9000, false},
        {"section data past the file", true, &PeImage::resourceSection, 20, 4, 0xFFFFFE00u, false},
        {"section claims 4 GB", true, &PeImage::resourceSection, 16, 4, 0xFFFFFFFFu, true},
        {"section shorter than its tree", true, &PeImage::resourceSection, 8, 4, 0x20, false},
        {"65535 type entries", false, kStart, 14, 2, 0xFFFF, false},
        {"type entry is not a folder", false, &PeImage::typeEntry, 4, 4, 0x20, false},
        {"name folder far outside", false, &PeImage::typeEntry, 4, 4, 0xFFFFFFFFu, false},
        {"name folder back at the root", false, &PeImage::typeEntry, 4, 4, 0x80000000u, false},
        {"language entry is a folder", false, &PeImage::languageEntry, 4, 4, 0x80000000u, false},
        {"data outside the section", false, &PeImage::dataEntry, 0, 4, 0x7FFFFFF0u, false},
        {"empty data", false, &PeImage::dataEntry, 4, 4, 0, false},
        {"data claims 4 GB", false, &PeImage::dataEntry, 4, 4, 0xFFFFFFFFu, false},
        {"block longer than the data", false, &PeImage::versionInfo, 0, 2, 0xFFFF, false},
        {"block shorter than its header", false, &PeImage::versionInfo, 0, 2, 4, false},
        {"block shorter than the fixed info", false, &PeImage::versionInfo, 0, 2, 60, false},
        {"wrong block key", false, &PeImage::versionInfo, 6 + 2 * 14, 2, 'X', false},
        {"fixed info without signature", false, &PeImage::versionInfo, 40, 4, 0, false},
        {"fixed info too short", false, &PeImage::versionInfo, 2, 2, 12, false},
    };
    TempDir dir;
    const std::string path = dir.path() + "/bad.exe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeImage bad = image;
        std::string& bytes = c.inHead ? bad.head : bad.resource;
        // Member pointers are read from the copy, so each case damages a fresh image.
        const std::size_t at = (c.base ? bad.*(c.base) : 0) + c.offset;
        if (c.width == 2)
            test::PutU16(bytes, at, c.value);
        else
            test::PutU32(bytes, at, c.value);
        WriteFile(path, bad.Flat());
        const std::optional<PeVersionResource> v = ReadPeVersionResource(path);
        EXPECT_EQ(v.has_value(), c.readable);
    }
}

TEST(PeVersionResource, TheVersionBlockParserNeverReadsPastItsData) {
    const std::string block = BuildVersionInfo(TwoLanguageSpec());
    // Every proper prefix of the block must fail without touching the guard page.
    for (std::size_t length = 0; length < block.size(); ++length) {
        const GuardedBytes bytes(std::string_view(block).substr(0, length));
        EXPECT_FALSE(ParseVersionInfoBlock(bytes.view()).has_value()) << length;
    }
    const GuardedBytes whole(block);
    ASSERT_TRUE(ParseVersionInfoBlock(whole.view()).has_value());

    // Random damage: any result is fine, reading past the end is not.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> position(0, block.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = block;
        for (int i = round % 4 + 1; i > 0; --i)
            damaged[position(random)] = static_cast<char>(byte(random));
        damaged.resize(damaged.size() - static_cast<std::size_t>(round % 7));
        const GuardedBytes bytes(damaged);
        (void)ParseVersionInfoBlock(bytes.view());
    }
}

TEST(PeVersionResource, RandomDamageToTheFileIsHandled) {
    TempDir dir;
    const std::string path = dir.path() + "/damaged.exe";
    const std::string full = BuildPe(BuildVersionInfo(TwoLanguageSpec())).Flat();
    std::mt19937 random(7);
    // Damage the headers and the resource section, not the empty code.
    std::uniform_int_distribution<std::size_t> head(0, 0x1FF);
    std::uniform_int_distribution<std::size_t> tree(0x400, full.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 1500; ++round) {
        std::string damaged = full;
        for (int i = round % 3 + 1; i > 0; --i) {
            // Even rounds damage the headers and odd rounds damage the tree, 1 to 3 bytes each.
            const std::size_t at = round % 2 == 0 ? head(random) : tree(random);
            damaged[at] = static_cast<char>(byte(random));
        }
        WriteFile(path, damaged);
        // Any result is accepted as long as the read returns without throwing.
        EXPECT_NO_THROW((void)ReadPeVersionResource(path));
    }
}

} // namespace
} // namespace ferro
