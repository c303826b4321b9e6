/*
 * Tests TextLineReader against whole-file decoding, and BlockDigests against the bytes they were
 * made from. Temporary files in ANSI, UTF-8 and both UTF-16 byte orders are read at many block
 * sizes, so that line breaks and code units fall across block edges, and the lines must equal
 * CodePage::DecodeText of the whole file split into lines. Positions recorded before each line
 * must seek back to that same line. A checked reader whose file is edited after the reader is made
 * must yield exactly the measured content or throw ContentChangedError.
 */
#include "shared/platform/text_line_reader.h"
#include "shared/text/string_utils.h"
#include "test_support.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace ferro {
namespace {

using namespace std::string_literals;

// Starts with the byte order mark for the chosen order, then writes each UTF-16 unit as two bytes
// in that order. Characters beyond U+FFFF are already surrogate pairs in the u16 literal, so each
// half is written as its own unit.
std::string Utf16(std::u16string_view text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// Decodes each raw line on its own, the way a caller would, so the result can be compared line for
// line with the decoded whole text.
std::vector<std::string> ReadLines(const std::string& path, const CodePage& cp, std::size_t block) {
    TextLineReader reader(path, cp, block);
    std::vector<std::string> lines;
    std::string_view raw;
    while (reader.NextRaw(raw))
        lines.push_back(reader.Decode(raw));
    return lines;
}

// Whatever the block size, the lines are those of the whole decoded text.
TEST(TextLineReader, LinesMatchTheWholeTextAtEveryBlockSize) {
    const CodePage cp;
    const std::string contents[] = {
        "",
        "a",
        "a\r\nb\r\n",
        "a\rb\nc\r\n\r\nd",
        "\r\n\r\n",
        "x\r",
        "one\r\r\ntwo\n\rthree",
        "\x8A\xE8\x9E\r\n\xBD",                      // windows-1250 letters
        "\xEF\xBB\xBF\xC5\xA1\xF0\x9F\x98\x80\nb\r", // UTF-8 with its mark
        "\xEF\xBB\xBF",
        Utf16(u"a\r\n\u0161\rc\nd", false),
        Utf16(u"\u010D\r\n\r\n\U0001F600x\r", true),
        Utf16(u"a\u0d0a\u0a0d\r\nb", false), // units whose bytes look like line breaks
        Utf16(u"ab", false) + "\x41",        // a lone last byte
    };
    TempDir dir;
    const std::string path = dir.path() + "/t.csv";
    for (const std::string& content : contents) {
        SCOPED_TRACE(testing::PrintToString(content));
        WriteFile(path, content);
        // The expected lines come from decoding the whole file at once, so any difference points
        // at the block-by-block splitting or decoding.
        const std::vector<std::string> expected = SplitLines(cp.DecodeText(content));
        // Blocks of 5 and 7 bytes are odd, so a UTF-16 unit or a CR LF pair is cut across two
        // reads; 1 << 20 holds every sample in a single read.
        for (const std::size_t block : {4u, 5u, 7u, 64u, 1u << 20})
            EXPECT_EQ(ReadLines(path, cp, block), expected) << "block " << block;
    }
}

// Each case is a single line, so the first NextRaw returns all of it.
TEST(TextLineReader, CountsCharactersAsUtf16Units) {
    TempDir dir;
    const CodePage cp;
    const struct {
        std::string content;
        std::int64_t chars;
    } cases[] = {
        {"\x8A\xE8x", 3},
        {"\xEF\xBB\xBF\xC5\xA1x\xF0\x9F\x98\x80", 4},
        {Utf16(u"\u0161x\U0001F600", false), 4},
    };
    // In the UTF-8 case the mark counts nothing, a four-byte sequence lies beyond U+FFFF and
    // counts 2, giving 1 + 1 + 2 = 4; the UTF-16 case is 1 + 1 + 2 = 4 the same way.
    for (const auto& c : cases) {
        WriteFile(dir.path() + "/t", c.content);
        TextLineReader reader(dir.path() + "/t", cp);
        std::string_view line;
        ASSERT_TRUE(reader.NextRaw(line));
        EXPECT_EQ(reader.CharCount(line), c.chars) << testing::PrintToString(c.content);
    }
}

TEST(TextLineReader, SkipsAndComparesAcrossEncodings) {
    TempDir dir;
    const CodePage cp;
    WriteFile(dir.path() + "/ansi", "\x8A\r\nb\r\nc\r\n");
    WriteFile(dir.path() + "/utf8", "\xEF\xBB\xBF\xC5\xA0\nb\nc");
    WriteFile(dir.path() + "/utf16", Utf16(u"\u0160\r\nb", true));
    TextLineReader ansi(dir.path() + "/ansi", cp);
    TextLineReader utf8(dir.path() + "/utf8", cp);
    TextLineReader utf16(dir.path() + "/utf16", cp);
    // ANSI and UTF-8 store the same text as different bytes, so raw bytes cannot be compared;
    // SameLine below compares the decoded texts instead.
    EXPECT_FALSE(TextLineReader::SameLineForm(ansi, utf8));
    std::string_view a, b, c;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(ansi.NextRaw(a) && utf8.NextRaw(b) && utf16.NextRaw(c));
        EXPECT_TRUE(TextLineReader::SameLine(ansi, a, utf8, b));
        EXPECT_TRUE(TextLineReader::SameLine(utf16, c, ansi, a));
    }
    // After two lines ANSI still has "c", and its final CR LF adds no empty line, so 1 is skipped;
    // UTF-16 has only two lines, so 0.
    EXPECT_EQ(ansi.Skip(5), 1);
    EXPECT_EQ(utf16.Skip(5), 0);
    EXPECT_EQ(ansi.RawLineBreak(), "\r\n");
    // Big-endian UTF-16 puts the zero byte before each of CR and LF.
    EXPECT_EQ(utf16.RawLineBreak(), "\0\r\0\n"s);
    EXPECT_THROW(TextLineReader(dir.path() + "/missing", cp), std::system_error);
}

// Positions taken after each line lead back to the same lines; a place
// inside a line, or between the CR and the LF of a CR LF, is refused.
TEST(TextLineReader, SeeksOnlyToLineStarts) {
    TempDir dir;
    const CodePage cp;
    const std::string path = dir.path() + "/f.txt";
    for (const std::string& content :
         {"ab\r\ncd\nef\rgh"s, "\xEF\xBB\xBFx\r\ny\r\n"s, Utf16(u"p\r\nq\rr", false)}) {
        WriteFile(path, content);
        for (const std::size_t block : {std::size_t{4}, std::size_t{1} << 20}) {
            TextLineReader reader(path, cp, block);
            std::vector<std::pair<std::int64_t, std::string>> starts;
            std::string_view raw;
            // Position is taken before each NextRaw, so each recorded offset is where that line
            // begins.
            for (std::int64_t at = reader.Position(); reader.NextRaw(raw); at = reader.Position())
                starts.emplace_back(at, std::string(raw));
            for (const auto& [at, line] : starts) {
                // Each seek uses a fresh reader, so with 4-byte blocks it must reach positions
                // whose bytes have not been read yet.
                TextLineReader again(path, cp, block);
                ASSERT_TRUE(again.SeekToLineStart(at)) << at;
                ASSERT_TRUE(again.NextRaw(raw));
                EXPECT_EQ(std::string(raw), line);
            }
        }
    }
    WriteFile(path, "ab\r\ncd");
    TextLineReader reader(path, cp);
    // In "ab\r\ncd", 1 is inside "ab", 3 is between the CR and the LF, -1 is before the text and
    // 40 is past its end; only 4, right after the LF, begins a line.
    EXPECT_FALSE(reader.SeekToLineStart(1)); // inside a line
    EXPECT_FALSE(reader.SeekToLineStart(3)); // between CR and LF
    EXPECT_FALSE(reader.SeekToLineStart(-1));
    EXPECT_FALSE(reader.SeekToLineStart(40));
    EXPECT_TRUE(reader.SeekToLineStart(4));
    std::string_view raw;
    ASSERT_TRUE(reader.NextRaw(raw));
    EXPECT_EQ(raw, "cd");
}

// A checked reader gives the bytes of the measured content, however the file
// is now, or throws: bytes past the content (appended since) are not read,
// and every block it reads must be the content's, also the part of a block
// before a place it seeks to.
TEST(TextLineReader, ACheckedReaderGivesTheMeasuredContentOrThrows) {
    TempDir dir;
    const CodePage cp;
    const std::string path = dir.path() + "/f.csv";
    // The content is built to just over three digest blocks, so edits and truncations can be
    // placed in particular blocks.
    constexpr std::size_t kBlock = BlockDigests::kBlockSize;
    std::string content;
    for (int i = 0; content.size() < 3 * kBlock + 1000; ++i)
        content += "line " + std::to_string(i) + ",some text\r\n";
    // A line start inside the second block.
    const std::size_t middle = content.find("\r\n", kBlock + 500) + 2;
    // Overwrites bytes in place with pwrite and does not truncate, so the file keeps its length,
    // or grows when the write starts at its end, as in the appended case.
    const auto change = [&path](std::size_t at, std::string bytes) {
        return [&path, at, bytes] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(bytes.size()));
            ::close(fd);
        };
    };
    const auto shorten = [&path](std::size_t size) {
        return [&path, size] { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0); };
    };
    struct Case {
        const char* name;
        std::size_t seek; // 0: read from the start
        std::function<void()> edit;
        bool same; // the content is read, else ContentChangedError
    };
    // Appended bytes lie beyond the measured size and are never read, so the content still comes
    // out. The edit at byte 5 lies in a block that reading from middle does not use. The edit at
    // kBlock + 3 lies in middle's own block, and that block is checked whole, so it throws.
    const std::vector<Case> cases = {
        {"unchanged", 0, [] {}, true},
        {"appended", 0, change(content.size(), "more,lines\r\n"), true},
        {"changed in place, the same length", 0, change(2 * kBlock + 7, "X"), false},
        {"shortened to a block's end", 0, shorten(2 * kBlock), false},
        {"shortened inside a block", 0, shorten(content.size() - 3), false},
        {"emptied", 0, shorten(0), false},
        {"seek, unchanged", middle, [] {}, true},
        {"seek, changed before it in its block", middle, change(kBlock + 3, "X"), false},
        {"seek, changed in a block not read", middle, change(5, "X"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, content);
        auto blocks = std::make_shared<BlockDigests>();
        blocks->Update(content);
        blocks->Finish();
        // Read a block at a time, or two: the edit comes after the first
        // read.
        for (const std::size_t block : {std::size_t{4}, 2 * kBlock}) {
            // The previous pass's edit changed the file, so it is written again before each reader
            // is made.
            WriteFile(path, content);
            TextLineReader reader(path, cp, blocks, block);
            c.edit();
            std::string read;
            const auto readAll = [&] {
                if (c.seek > 0) {
                    ASSERT_TRUE(reader.SeekToLineStart(static_cast<std::int64_t>(c.seek)));
                }
                std::string_view bytes;
                // SIZE_MAX takes all pending bytes at each call, so read gathers everything the
                // reader yields from the seek point on.
                while (reader.NextBytes(bytes, SIZE_MAX))
                    read += bytes;
            };
            if (c.same) {
                readAll();
                EXPECT_TRUE(read == content.substr(c.seek));
            } else {
                EXPECT_THROW(readAll(), ContentChangedError);
            }
        }
    }
    // No place beyond the content.
    WriteFile(path, content + "more\r\n");
    auto blocks = std::make_shared<BlockDigests>();
    blocks->Update(content);
    blocks->Finish();
    TextLineReader reader(path, cp, blocks);
    EXPECT_FALSE(reader.SeekToLineStart(static_cast<std::int64_t>(content.size() + 6)));
    // The content's end directly follows its final CR LF, so it counts as a line start, and
    // nothing is left to read from it.
    EXPECT_TRUE(reader.SeekToLineStart(static_cast<std::int64_t>(content.size())));
    EXPECT_TRUE(reader.AtEnd());
}

// The digests of a content are the same however it is fed; only its very
// bytes, cut at its blocks, match.
TEST(BlockDigests, MatchOnlyTheContentAtItsBlocks) {
    constexpr std::size_t kBlock = BlockDigests::kBlockSize;
    std::string content(2 * kBlock + 100, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 23);
    // Feeding the same content in pieces of these different lengths must give the same digests.
    for (const std::size_t piece :
         {std::size_t{1} << 20, kBlock, std::size_t{1000}, std::size_t{7}}) {
        SCOPED_TRACE(piece);
        BlockDigests blocks;
        for (std::size_t at = 0; at < content.size(); at += piece)
            blocks.Update(std::string_view(content).substr(at, piece));
        blocks.Finish();
        EXPECT_EQ(blocks.Size(), content.size());
        EXPECT_TRUE(blocks.Matches(0, content));
        EXPECT_TRUE(blocks.Matches(kBlock, std::string_view(content).substr(kBlock)));
        EXPECT_TRUE(blocks.Matches(2 * kBlock, std::string_view(content).substr(2 * kBlock)));
        EXPECT_TRUE(blocks.Matches(0, std::string_view(content).substr(0, kBlock)));
        // Offset 1 is not a block start, and kBlock + 5 bytes end inside the second block, so
        // neither range can be checked against the digests.
        EXPECT_FALSE(blocks.Matches(1, std::string_view(content).substr(1, kBlock)));
        EXPECT_FALSE(blocks.Matches(0, std::string_view(content).substr(0, kBlock + 5)));
        EXPECT_FALSE(blocks.Matches(0, content + "x"));
        std::string other = content;
        other[kBlock + 9] = 'Z';
        EXPECT_FALSE(blocks.Matches(0, other));
        // The change at kBlock + 9 is in the second block, so the first block alone still matches.
        EXPECT_TRUE(blocks.Matches(0, std::string_view(other).substr(0, kBlock)));
    }
}

// Rebuilt from its size and its blocks' digests, as another process gets
// them, a content matches exactly what it matched before; digests whose
// count does not fit the size are refused.
TEST(BlockDigests, RebuiltFromItsDigestsMatchesAsBefore) {
    constexpr std::size_t kBlock = BlockDigests::kBlockSize;
    for (const std::size_t size : {std::size_t{0}, std::size_t{10}, kBlock, 2 * kBlock + 100}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>('a' + i % 23);
        BlockDigests original;
        original.Update(content);
        original.Finish();
        const BlockDigests rebuilt = BlockDigests::FromDigests(original.Size(), original.Digests());
        EXPECT_EQ(rebuilt.Size(), size);
        EXPECT_EQ(rebuilt.Digests(), original.Digests());
        EXPECT_TRUE(rebuilt.Matches(0, content));
        if (size > kBlock) {
            EXPECT_TRUE(rebuilt.Matches(kBlock, std::string_view(content).substr(kBlock)));
            // Dropping the last byte ends the range inside the final block, so it no longer
            // matches.
            EXPECT_FALSE(rebuilt.Matches(0, content.substr(0, size - 1)));
        }
        if (size > 0) {
            std::string other = content;
            other.back() = 'Z';
            EXPECT_FALSE(rebuilt.Matches(0, other));
        }
    }
    const struct {
        std::uint64_t size;
        std::size_t count;
    } wrong[] = {{0, 1}, {10, 0}, {10, 2}, {kBlock, 2}, {kBlock + 1, 1}};
    for (const auto& w : wrong)
        EXPECT_THROW(BlockDigests::FromDigests(w.size, std::vector<std::uint64_t>(w.count, 1)),
                     std::invalid_argument)
            << w.size << " bytes, " << w.count << " digests";
}

} // namespace
} // namespace ferro
