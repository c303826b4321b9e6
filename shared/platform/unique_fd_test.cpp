#include "shared/platform/unique_fd.h"
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <system_error>
#include <vector>

namespace ferro {
namespace {

// The blocks of a stretch of a file: at most the block size each, together
// the stretch (cut at the end of the file); a read error throws its text.
TEST(ReadFileBlocks, PassesAStretchInBlocks) {
    TempDir dir;
    const std::string path = dir.path() + "/f";
    WriteFile(path, "0123456789abcdefghij");
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const struct {
        std::uint64_t offset;
        std::uint64_t size;
        std::size_t blockSize;
        std::vector<std::string> blocks;
    } cases[] = {
        {0, 20, 8, {"01234567", "89abcdef", "ghij"}},
        {5, 6, 4, {"5678", "9a"}},
        {15, 100, 64, {"fghij"}}, // cut at the end
        {20, 10, 4, {}},
        {3, 0, 4, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> blocks;
        const std::uint64_t passed =
            ReadFileBlocks(fd.get(), c.offset, c.size, c.blockSize,
                           [&blocks](std::string_view bytes) { blocks.emplace_back(bytes); });
        EXPECT_EQ(blocks, c.blocks) << c.offset << " " << c.size;
        std::uint64_t total = 0;
        for (const std::string& block : blocks)
            total += block.size();
        EXPECT_EQ(passed, total);
    }
    EXPECT_EQ(ReadFileStart(fd.get(), 12), "0123456789ab");

    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    try {
        ReadFileBlocks(
            folder.get(), 0, 10, 4, [](std::string_view) {}, "Cannot read rows");
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot read rows", 0), 0u) << e.what();
    }
    EXPECT_EQ(ReadFileStart(folder.get(), 10), "");
}

} // namespace
} // namespace ferro
