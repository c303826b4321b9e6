#include "server/commands/ansi_line_writer.h"
#include "shared/text/string_utils.h"

#include <gtest/gtest.h>
#include <vector>

namespace ferro {
namespace {

// The lines of the whole text, each with CR LF, converted at once.
std::string WholeTextLines(std::string_view text, const CodePage& codePage, std::size_t& count) {
    std::string joined;
    const std::vector<std::string> lines = SplitLines(text);
    for (const std::string& line : lines)
        joined += line + "\r\n";
    count = lines.size();
    return codePage.ToAnsi(joined);
}

// Fed in pieces and written in blocks that cut lines, CR LF pairs and
// characters (malformed ones too), the lines are the same bytes as made
// from the whole text.
TEST(AnsiLineWriter, PiecesAndBlocksGiveTheWholeTextsLines) {
    const struct {
        std::string name;
        std::string text;
    } cases[] = {
        {"lines", "1;a\r\n2;b\r\n"},
        {"no last break", "1;a\n2;b"},
        {"breaks of every kind", "a\rb\nc\r\nd\r\re\n\nf\r"},
        {"only breaks", "\r\n\r\n"},
        {"empty", ""},
        {"characters of the code page", "\xC4\x8D\xC5\xA1;\xC3\xA9\r\n\xC5\xBD"},
        {"characters it lacks", "\xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD\n"},
        {"malformed", "\xC3\r\n\xE2\x82\n\xA9\xA9x\xC3"},
        {"only continuation bytes", std::string(20, '\x80') + "\xBF\xA9"},
        {"continuation bytes and breaks", "\x80\x80\r\n\xBF\n\x80\x80\x80\x80\r\x80"},
        {"cut sequences", "\xF0\x9F\x98\xF0\x9F\x98\x80\xE2\x82\xE2\x82\xAC\xE0\x80\xC3"},
        {"a long line", std::string(50, 'x') + "\xC4\x8D" + std::string(50, 'y') + "\r\nz"},
    };
    const CodePage codePage;
    for (const auto& c : cases) {
        std::size_t count = 0;
        const std::string expected = WholeTextLines(c.text, codePage, count);
        for (const std::size_t piece : {1, 2, 3, 7, 1000})
            for (const std::size_t block : {1, 2, 5, 1 << 20}) {
                SCOPED_TRACE(c.name + " / " + std::to_string(piece) + " / " +
                             std::to_string(block));
                std::string written;
                AnsiLineWriter writer(
                    codePage, [&written](std::string_view b) { written.append(b); }, block);
                for (std::size_t at = 0; at < c.text.size(); at += piece)
                    writer.Feed(std::string_view(c.text).substr(at, piece));
                writer.Finish();
                EXPECT_EQ(written, expected);
                EXPECT_EQ(writer.lines(), count);
            }
    }
}

// Malformed text is written as it comes: whatever the bytes, at most the
// three bytes of one unfinished character wait for the next piece.
TEST(AnsiLineWriter, HoldsBackAtMostOneUnfinishedCharacter) {
    const CodePage codePage;
    const struct {
        std::string name;
        std::string piece;
    } cases[] = {
        {"continuation bytes", std::string(1000, '\x80')},
        {"continuation bytes with breaks",
         std::string(100, '\xBF') + "\r\n" + std::string(100, '\x80')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string written;
        AnsiLineWriter writer(
            codePage, [&written](std::string_view b) { written.append(b); }, 16);
        std::string fed;
        for (int round = 0; round < 50; ++round) {
            writer.Feed(c.piece);
            fed += c.piece;
            // One "?" for each malformed byte, two bytes for each line break.
            ASSERT_GE(written.size() + 3, fed.size()) << round;
        }
        writer.Finish();
        std::size_t count = 0;
        EXPECT_EQ(written, WholeTextLines(fed, codePage, count));
    }
}

} // namespace
} // namespace ferro
