#include "server/http/spooled_body.h"
#include "test_support.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace ferro {
namespace {

// A read takes what was asked for, fewer only where the body ends, and
// writes nothing past what it returns.
TEST(SpooledBody, ReadsUpToTheEndOfTheBody) {
    TempDir dir;
    SpooledBody body(dir.path());
    body.Append("01234");
    body.Append("56789");
    ASSERT_EQ(body.size(), 10u);
    const struct {
        std::uint64_t offset;
        std::size_t count;
        std::string bytes;
    } cases[] = {
        {0, 10, "0123456789"},
        {3, 4, "3456"},
        {6, 100, "6789"}, // cut at the end
        {9, 1, "9"},
        {10, 5, ""},         // at the end
        {11, 5, ""},         // past it
        {UINT64_MAX, 5, ""}, // far past it
        {4, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.count));
        std::string out(c.count + 2, '#');
        const std::size_t got = body.ReadAt(c.offset, out.data(), c.count);
        EXPECT_EQ(out.substr(0, got), c.bytes);
        EXPECT_EQ(out.substr(got), std::string(out.size() - got, '#'));
        EXPECT_EQ(body.Read(c.offset, c.count), c.bytes);
    }
    EXPECT_EQ(body.ReadAll(), "0123456789");
}

} // namespace
} // namespace ferro
