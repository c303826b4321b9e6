#include "server/commands/csv_chunk.h"
#include "server/http/json_writer.h"
#include "shared/platform/text_line_reader.h"
#include "shared/text/common_errors.h"
#include "test_support.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace ferro {
namespace {

std::string JsonOf(std::string_view text, JsonTextKind kind) {
    return kind == JsonTextKind::String3 ? JSONString3Text(text) : JSONString2Text(text);
}

// The chunk measured, then its text made a few bytes at a time, as a reply
// is sent, in blocks of `block`; `lines` goes to the text.
CsvChunk ReadCsvChunkStreamed(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                              JsonTextKind kind, std::int64_t startLine, std::size_t block) {
    CsvChunk chunk = MeasureCsvChunk(lines, offset, limit, kind, startLine);
    EXPECT_EQ(chunk.json, "");
    CsvChunkText text(std::move(lines), chunk, offset, limit, kind, block);
    EXPECT_EQ(text.size(), chunk.textSize);
    chunk.json = "\"";
    while (chunk.json.size() < 1 + text.size())
        text.Produce(chunk.json, 7);
    chunk.json += '"';
    return chunk;
}
CsvChunk ReadCsvChunkStreamed(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                              JsonTextKind kind, std::int64_t startLine) {
    return ReadCsvChunkStreamed(lines, offset, limit, kind, startLine, 5);
}

// Each line is its length plus 2; the line that passes the limit is sent
// too; empty lines are counted but not sent.
TEST(CsvChunk, TakesLinesUntilTheLimitIsPassed) {
    const struct {
        const char* name;
        std::string content;
        std::int64_t offset;
        std::int64_t limit;
        std::string data;
        std::int64_t count;
        std::int64_t next;
    } cases[] = {
        {"all fit", "a\r\nbb\r\n\r\nc", 0, 100, "a\r\nbb\r\nc\r\n", 3, 0},
        {"reaching the limit is not passing it", "1234\n1234\n1234\n1234\n", 0, 12,
         "1234\r\n1234\r\n1234\r\n", 3, 3},
        {"the next chunk", "1234\n1234\n1234\n1234\n", 3, 12, "1234\r\n", 1, 0},
        {"passed on the last line", "1234\n1234\n1234", 0, 17, "1234\r\n1234\r\n1234\r\n", 3, 3},
        {"offset at the end", "1234\n1234\n1234", 3, 17, "", 0, 0},
        {"offset beyond the end", "a\nb", 7, 17, "", 0, 0},
        {"a line longer than the limit", std::string(20, 'x') + "\ny", 0, 5,
         std::string(20, 'x') + "\r\n", 1, 1},
        {"empty lines advance the offset", "\n\nabc\n", 0, 3, "", 0, 2},
        {"mixed line breaks", "a\rb\nc\r\nd", 1, 100, "b\r\nc\r\nd\r\n", 3, 0},
        {"ANSI text", "\x8A\xE8\r\n\xBD", 0, 100, "\u0160\u010D\r\n\u02DD\r\n", 2, 0},
        {"escaped characters", "\"a\"/\\\t\v\x01\x02", 0, 100, "\"a\"/\\\t\v\x01\x02\r\n", 1, 0},
        // Characters are UTF-16 units: the emoji line counts 2 + 2, neither
        // 1 + 2 (code points) nor 4 + 2 (bytes).
        {"UTF-8 counted in units, not code points", "\xEF\xBB\xBF\xF0\x9F\x98\x80\r\nx\r\n", 0, 3,
         "\U0001F600\r\n", 1, 1},
        {"UTF-8 counted in units, not bytes", "\xEF\xBB\xBF\xF0\x9F\x98\x80\r\nx\r\n", 0, 4,
         "\U0001F600\r\nx\r\n", 2, 2},
        {"UTF-16", Utf16LEFile(u"\u0161\u0161\r\nb\r\nc"), 0, 5, "\u0161\u0161\r\nb\r\n", 2, 2},
        {"UTF-16 escaped", Utf16LEFile(u"\"/\\"), 0, 5, "\"/\\\r\n", 1, 0},
        // A lone last byte is a character of its own; the line break after it
        // stays a line break.
        {"UTF-16 with a lone last byte", std::string("\xFE\xFF\0b\0", 5), 0, 100, "b\uFFFD\r\n", 1,
         0},
    };
    TempDir dir;
    const CodePage cp;
    for (const auto& c : cases) {
        for (const JsonTextKind kind : {JsonTextKind::String2, JsonTextKind::String3}) {
            for (const auto read : {ReadCsvChunk, ReadCsvChunkByLines, ReadCsvChunkStreamed}) {
                SCOPED_TRACE(std::string(c.name) + (kind == JsonTextKind::String3 ? " (iOS)" : "") +
                             (read == ReadCsvChunk          ? ""
                              : read == ReadCsvChunkByLines ? " (by lines)"
                                                            : " (streamed)"));
                WriteFile(dir.path() + "/t.csv", c.content);
                TextLineReader lines(dir.path() + "/t.csv", cp);
                const CsvChunk chunk = read(lines, c.offset, c.limit, kind, 0);
                EXPECT_EQ(chunk.json, JsonOf(c.data, kind));
                EXPECT_EQ(chunk.count, c.count);
                EXPECT_EQ(chunk.next, c.next);
            }
        }
    }
    WriteFile(dir.path() + "/t.csv", "a\n");
    TextLineReader lines(dir.path() + "/t.csv", cp);
    EXPECT_THROW(ReadCsvChunk(lines, -1, 10, JsonTextKind::String2), EListError);
}

// The escaping straight from the file's blocks must give the same bytes and
// positions as the reading line by line for any content, line break, block
// boundary and limit.
TEST(CsvChunk, SameAsLineByLineForAnyContent) {
    const std::string alphabet[] = {"a",
                                    "bc",
                                    "\r",
                                    "\n",
                                    "\r\n",
                                    "\"",
                                    "\\",
                                    "/",
                                    "\t",
                                    "\v",
                                    "\x01",
                                    "\x02",
                                    "\x8A",
                                    "\xC5\xA0",
                                    "\xF0\x9F\x98\x80",
                                    "\xE8",
                                    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
    std::mt19937 random(20261212);
    TempDir dir;
    const std::string path = dir.path() + "/t.csv";
    const CodePage cp;
    for (int round = 0; round < 400; ++round) {
        std::string content = round % 3 == 0 ? "\xEF\xBB\xBF" : "";
        const std::size_t pieces = random() % 60;
        for (std::size_t i = 0; i < pieces; ++i)
            content += alphabet[random() % std::size(alphabet)];
        WriteFile(path, content);
        const std::size_t block = std::size_t{1} << (2 + random() % 5);
        const auto offset = static_cast<std::int64_t>(random() % 4);
        const auto limit = static_cast<std::int64_t>(random() % 40);
        const JsonTextKind kind = round % 2 ? JsonTextKind::String3 : JsonTextKind::String2;
        SCOPED_TRACE("round " + std::to_string(round));
        TextLineReader reference(path, cp, block);
        const CsvChunk want = ReadCsvChunkByLines(reference, offset, limit, kind);
        TextLineReader lines(path, cp, block);
        const CsvChunk got = ReadCsvChunk(lines, offset, limit, kind);
        ASSERT_EQ(got.json, want.json);
        ASSERT_EQ(got.count, want.count);
        ASSERT_EQ(got.next, want.next);
        ASSERT_EQ(got.linesRead, want.linesRead);
        ASSERT_EQ(got.startByte, want.startByte);
        ASSERT_EQ(got.nextByte, want.nextByte);
        ASSERT_EQ(lines.Position(), reference.Position());
        // Measured, then made as a reply is sent, in blocks of any size.
        TextLineReader again(path, cp, block);
        const CsvChunk streamed = ReadCsvChunkStreamed(again, offset, limit, kind, 0,
                                                       std::size_t{1} << (2 + random() % 5));
        ASSERT_EQ(streamed.json, want.json);
        ASSERT_EQ(streamed.count, want.count);
        ASSERT_EQ(streamed.next, want.next);
        ASSERT_EQ(streamed.nextByte, want.nextByte);
    }
}

// A file changed between the measuring and the sending must not give a
// reply that looks complete with other lines: one of another length, or
// bytes of the same length changed in place, before the text is made or
// while it is (in a part not read yet), in a file read in blocks or line by
// line (UTF-16), fails the reply before the text that ends it, also when
// only empty lines follow that text; a change in a part already read leaves
// the text measured.
TEST(CsvChunk, AFileChangedBeforeItsTextIsSentFailsTheReply) {
    TempDir dir;
    const std::string path = dir.path() + "/t.csv";
    const CodePage cp;
    const std::string first = "first line\nsecond line\nthird line\n\n\n\n\n";
    const auto inPlace = [&](std::size_t at, std::string_view bytes) {
        return [&path, at, bytes] {
            std::string text = ReadAll(path);
            text.replace(at, bytes.size(), bytes);
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
            ::close(fd);
        };
    };
    const struct {
        const char* name;
        bool utf16;
        std::size_t sentFirst; // characters of the text taken before the change
        std::function<void()> change;
    } cases[] = {
        {"shorter", false, 0, [&] { WriteFile(path, "a\n"); }},
        {"longer", false, 0, [&] { WriteFile(path, std::string(100, 'z') + "\n"); }},
        {"same length", false, 0, inPlace(0, "FIRST")},
        {"a line already read", false, 12, inPlace(0, "F")},
        {"a line not read yet", false, 12, inPlace(25, "T")},
        {"only empty lines after the last text", false, 30, inPlace(34, "\r")},
        {"UTF-16, a line not read yet", true, 4, inPlace(50, "X")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.utf16) {
            std::string text = "\xFF\xFE";
            for (const char ch : first)
                text += std::string{ch, '\0'};
            WriteFile(path, text);
        } else {
            WriteFile(path, first);
        }
        TextLineReader lines(path, cp, 4);
        const CsvChunk chunk = MeasureCsvChunk(lines, 0, 100, JsonTextKind::String2);
        CsvChunkText text(std::move(lines), chunk, 0, 100, JsonTextKind::String2, 4);
        std::string out;
        while (out.size() < c.sentFirst)
            text.Produce(out, 1);
        c.change();
        const auto produceAll = [&] {
            while (out.size() < text.size())
                text.Produce(out, text.size() - out.size());
        };
        if (c.name == std::string_view("a line already read")) {
            produceAll();
            EXPECT_EQ(out, "first line\\r\\nsecond line\\r\\nthird line\\r\\n");
        } else {
            EXPECT_THROW(produceAll(), std::runtime_error);
            EXPECT_LT(out.size(), text.size());
        }
    }
}

// A chunk of a measured content, read by a checked reader: lines appended
// while it is sent are not part of that content and the reply is whole; a
// change of its bytes fails the reply and says so. The chunk has three
// blocks: the text is made one block behind the reading.
TEST(CsvChunk, AChunkOfAMeasuredContentIsSentAsMeasured) {
    TempDir dir;
    const std::string path = dir.path() + "/t.csv";
    const CodePage cp;
    std::string content;
    for (int i = 0; content.size() < 2 * BlockDigests::kBlockSize + 5000; ++i)
        content += "line " + std::to_string(i) + "\r\n";
    const std::string expected = JsonOf(content, JsonTextKind::String2);
    for (const bool appended : {true, false}) {
        SCOPED_TRACE(appended ? "appended" : "changed in place");
        WriteFile(path, content);
        auto blocks = std::make_shared<BlockDigests>();
        blocks->Update(content);
        blocks->Finish();
        TextLineReader lines(path, cp, blocks);
        const CsvChunk chunk = MeasureCsvChunk(lines, 0, 1 << 20, JsonTextKind::String2);
        int changed = 0;
        CsvChunkText text(std::move(lines), chunk, 0, 1 << 20, JsonTextKind::String2,
                          CsvChunkText::kBlockSize, [&changed] { ++changed; });
        std::string out = "\"";
        text.Produce(out, 100);
        std::string now = content;
        if (appended)
            now += "new line\r\n";
        else
            now[2 * BlockDigests::kBlockSize + 10] = 'Z'; // in a block not read yet
        WriteFile(path, now);
        const auto produceAll = [&] {
            while (out.size() < 1 + text.size())
                text.Produce(out, text.size());
        };
        if (appended) {
            produceAll();
            EXPECT_TRUE(out + "\"" == expected);
            EXPECT_EQ(changed, 0);
        } else {
            EXPECT_THROW(produceAll(), ContentChangedError);
            EXPECT_EQ(changed, 1);
        }
    }
}

} // namespace
} // namespace ferro
