#include "shared/platform/measured_file.h"
#include "test_support.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <system_error>
#include <unistd.h>

namespace ferro {
namespace {

std::string Bytes(std::size_t size, int version = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 13 % 251 + version);
    return bytes;
}

// Writes `bytes` over the file's start without truncating it.
void WriteInPlace(const std::string& path, std::string_view bytes, off_t at = 0) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Reads on in pieces of `piece` until the end or a failure; true when the
// reader threw.
bool ReadAllOrThrow(MeasuredFileReader& reader, std::string& out, std::size_t piece) {
    try {
        while (reader.left() > 0)
            reader.ReadNext(out, piece);
    } catch (const FileChangedError&) {
        return true;
    } catch (const std::system_error&) {
        return true;
    }
    return false;
}

// An unchanged file gives its bytes, in any pieces, to the end; a file
// replaced under its name meanwhile does too (the open one is read).
TEST(MeasuredFile, AnUnchangedFileGivesTheBytesMeasured) {
    TempDir dir;
    const std::string path = dir.path() + "/f";
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{262147}, std::size_t{600000}})
        for (const std::size_t piece : {std::size_t{1000}, std::size_t{1} << 20}) {
            WriteFile(path, Bytes(size));
            MeasuredFileReader reader(path);
            EXPECT_EQ(reader.size(), size);
            if (size > 0) {
                WriteFile(dir.path() + "/new", Bytes(size, 1));
                ASSERT_EQ(std::rename((dir.path() + "/new").c_str(), path.c_str()), 0);
            }
            std::string out = "head";
            EXPECT_FALSE(ReadAllOrThrow(reader, out, piece));
            EXPECT_TRUE(out == "head" + Bytes(size)) << size << " " << piece;
            reader.ReadNext(out, piece);
            EXPECT_EQ(out.size(), 4 + size);
        }
    EXPECT_THROW(MeasuredFileReader(dir.path() + "/missing"), std::system_error);
    EXPECT_THROW(MeasuredFileReader(dir.path()), std::system_error);
}

// A file rewritten after it was measured (in place with the same length,
// before or while it is read; truncated and written again; shortened)
// fails before its last byte: what was given never looks whole. A change in
// a part already read leaves the bytes measured.
TEST(MeasuredFile, AFileRewrittenSinceItWasMeasuredIsNeverGivenWhole) {
    TempDir dir;
    const std::string path = dir.path() + "/f";
    constexpr std::size_t kSize = 300000;
    const struct {
        const char* name;
        std::size_t readFirst; // bytes read before the change
        std::function<void()> change;
        bool cut;
    } cases[] = {
        {"same length in place", 0, [&] { WriteInPlace(path, Bytes(kSize, 1)); }, true},
        {"one byte in place, not read yet", 100000, [&] { WriteInPlace(path, "?", 200000); }, true},
        {"the last byte", kSize - 1, [&] { WriteInPlace(path, "?", kSize - 1); }, true},
        {"truncated and written", 1000, [&] { WriteFile(path, Bytes(kSize, 2)); }, true},
        {"shortened", 1000, [&] { ASSERT_EQ(::truncate(path.c_str(), 5000), 0); }, true},
        {"one byte in place, already read", 100000, [&] { WriteInPlace(path, "?", 10); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, Bytes(kSize));
        MeasuredFileReader reader(path);
        std::string out;
        reader.ReadNext(out, c.readFirst);
        c.change();
        EXPECT_EQ(ReadAllOrThrow(reader, out, 4096), c.cut);
        if (c.cut)
            EXPECT_LT(out.size(), kSize);
        else
            EXPECT_TRUE(out == Bytes(kSize));
    }
}

} // namespace
} // namespace ferro
