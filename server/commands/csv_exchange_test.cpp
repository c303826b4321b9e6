/*
 * Drives the "csv" helpers from outside: DecideDelta on pairs of written files, IntegerValue on
 * good and bad texts, and LocateToTerminalFile on a folder tree with hostile names. A fixture then
 * sends whole "csv" requests through HandleRequest to two ServerState objects over one data
 * folder: one stores line positions at once, the other stores none. Every reply must be byte for
 * byte the same, so remembered positions may change only the cost of a chunk, never its content.
 * This holds even when the file is rewritten between chunks.
 */
#include "server/commands/csv_exchange.h"
#include "server/commands/request_handler.h"
#include "server/protocol/server_state.h"
#include "shared/platform/confine.h"
#include "shared/platform/text_line_reader.h"
#include "shared/register/device_register.h"
#include "shared/text/common_errors.h"
#include "test_support.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace ferro {
namespace {

namespace fs = std::filesystem;

// The current content is a delta of the previous one when it has more lines
// and begins with all of the previous lines.
TEST(CsvDelta, AppendOnlyWhenTheFileOnlyGrew) {
    // newLines is what Skip(100) counts once DecideDelta has left the current reader at the first
    // new line.
    const struct {
        const char* name;
        std::string previous;
        std::string current;
        bool append;
        std::int64_t newLines; // left in the current file when append
    } cases[] = {
        {"grown", "a\r\nb\r\n", "a\r\nb\r\nc\r\nd\r\n", true, 2},
        {"grown after a last line without its break", "a\r\nb", "a\r\nb\r\nc", true, 1},
        {"a line break completed", "a\r", "a\r\nb", true, 1},
        {"empty snapshot", "", "a\nb", true, 2},
        {"unchanged lines, other breaks", "a\nb", "a\r\nb\r\n", false, 0},
        {"first line edited and grown", "a\nb", "x\nb\nc", false, 0},
        {"last line lengthened", "a\nb", "a\nbc\nd", false, 0},
        {"shrunk", "a\nb\nc", "a\nb", false, 0},
        {"letter case counts", "a\nb", "A\nb\nc", false, 0},
        {"ANSI snapshot, UTF-8 file", "\x8A\r\n", "\xEF\xBB\xBF\xC5\xA0\r\nx", true, 1},
        {"grown by an empty line", "a\r\n", "a\r\n\r\n", true, 1},
        {"UTF-16 both", Utf16LEFile(u"a\r\n"), Utf16LEFile(u"a\r\nb\r\nc"), true, 2},
        {"UTF-16 after a line without its break", Utf16LEFile(u"a\r\nb"),
         Utf16LEFile(u"a\r\nb\r\nc"), true, 1},
        {"UTF-16 line break completed", Utf16LEFile(u"a\r"), Utf16LEFile(u"a\r\nb"), true, 1},
        {"UTF-16 last line lengthened", Utf16LEFile(u"a\r\nb"), Utf16LEFile(u"a\r\nbc"), false, 0},
        {"grown, other line breaks", "a\nb\n", "a\r\nb\r\nc", true, 1},
        {"a CR followed by a CR", "a\r", "a\r\rb", true, 2},
        {"unchanged without a last break", "a\nb", "a\nb", false, 0},
        {"only a last break added", "a\nb", "a\nb\r\n", false, 0},
        {"a mark alone, then a line", "\xEF\xBB\xBF", "\xEF\xBB\xBF\xC5\xA0", true, 1},
    };
    TempDir dir;
    const CodePage cp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.path() + "/prev", c.previous);
        WriteFile(dir.path() + "/cur", c.current);
        // Blocks of 4 bytes make the bulk compare and the line-break tail cross block boundaries.
        TextLineReader previous(dir.path() + "/prev", cp, 4);
        TextLineReader current(dir.path() + "/cur", cp, 4);
        const bool append = DecideDelta(previous, current);
        EXPECT_EQ(append, c.append);
        // Only an append defines where the reader stands. For example, after previous "a\r", the
        // current "a\r\rb" is left before "\r" and "b": an empty line and b, so 2 remain.
        if (append) {
            EXPECT_EQ(current.Skip(100), c.newLines);
        }
    }
}

// Leading spaces and one "+" are taken, trailing spaces are not. "+-1" fails on the sign check,
// and the 20-digit text fails in from_chars.
TEST(CsvExchange, IntegerValues) {
    const struct {
        const char* text;
        std::int64_t value;
    } good[] = {{"0", 0}, {"10486", 10486}, {"+5", 5}, {" 7", 7}, {"-1", -1}};
    for (const auto& c : good)
        EXPECT_EQ(IntegerValue(c.text), c.value) << c.text;
    // Each bad text must throw EConvertError with the text quoted; ADD_FAILURE catches a call that
    // returns instead.
    for (const char* bad : {"", "x", "1.5", "5 ", "0x10", "+-1", "99999999999999999999"}) {
        try {
            IntegerValue(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(bad) + "' is not a valid integer value");
        }
    }
}

// A name in another letter case, a backslash before a sub-folder, and the lower-case "toterminal"
// folder are all expected to be found on disk.
TEST(CsvExchange, LocatesToTerminalFiles) {
    TempDir dir;
    const std::string to = dir.path() + "/To";
    fs::create_directories(to + "/toterminal/sub");
    WriteFile(to + "/a.csv", "1");
    WriteFile(to + "/toterminal/b.csv", "2");
    WriteFile(to + "/toterminal/sub/c.csv", "3");

    const struct {
        std::string filename;
        std::string path;
        bool exists;
    } cases[] = {
        {"a.csv", to + "/a.csv", true},
        {"A.CSV", to + "/a.csv", true},
        {"b.csv", to + "/toterminal/b.csv", true},
        {"sub\\c.csv", to + "/toterminal/sub/c.csv", true},
        {"none.csv", to + "/toterminal/none.csv", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        // Stored with or without its last slash, the folder comes back ending in exactly one "/".
        for (const std::string& stored : {to, to + "/"}) {
            const ToTerminalFile file = LocateToTerminalFile(stored, c.filename);
            EXPECT_EQ(file.folder, to + "/");
            EXPECT_EQ(file.path, c.path);
            EXPECT_EQ(file.exists, c.exists);
        }
    }
    // An empty name or one with a line break is refused like one that climbs out or is absolute.
    for (const char* hostile : {"../a.csv", "/etc/passwd", "sub/../../x", "", "a\nb"})
        EXPECT_THROW(LocateToTerminalFile(to, hostile), ConfinementError) << hostile;

    // The message names the missing folder with its added slash.
    try {
        LocateToTerminalFile(dir.path() + "/missing", "a.csv");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), dir.path() + "/missing/ does not exist.");
    }
    // No folder in the row and an empty one both throw.
    EXPECT_THROW(LocateToTerminalFile(std::nullopt, "a.csv"), std::runtime_error);
    EXPECT_THROW(LocateToTerminalFile(std::string(), "a.csv"), std::runtime_error);
}

// "csv" chunks read from remembered line positions are the chunks read from
// the first line: a server that remembers positions (at once, without the
// wait for coarse time stamps) and one that remembers nothing answer every
// request alike, also when the file changes between two chunks and for the
// lines appended to a confirmed content.
class CsvChunksFromPositions : public ::testing::Test {
protected:
    // racyWindow zero lets cached_ store positions right after a read, and maxEntries zero keeps
    // fresh_ from storing any. With chunkSize 40, a file of a few dozen rows takes several chunks.
    CsvChunksFromPositions()
        : data_(dir_.path() + "/"), file_(data_ + "Apps/A/ToTerminal/items.csv") {
        EnsureDeviceRegister(data_ + "clients.abs");
        fs::create_directories(data_ + "Clients/dev1");
        fs::create_directories(data_ + "Apps/A/ToTerminal");
        LinePositions::Limits remember;
        remember.racyWindow = std::chrono::nanoseconds(0);
        LinePositions::Limits forget;
        forget.maxEntries = 0;
        cached_ = std::make_unique<ServerState>(data_, SystemClock::Instance(), remember);
        fresh_ = std::make_unique<ServerState>(data_, SystemClock::Instance(), forget);
        for (ServerState* state : {cached_.get(), fresh_.get()})
            state->chunkSize = 40;
    }

    // The returned body includes the streamed "data" text, so the chunk is compared as sent.
    static std::string Post(ServerState& state, const std::string& body) {
        HttpRequest request;
        request.body = body;
        request.peerAddress = "10.1.2.3";
        HttpResponse response;
        HandleRequest(state, request, response);
        return response.WholeBody();
    }
    // The offset goes as a JSON string, the form IntegerValue parses on the server.
    static std::string Csv(ServerState& state, std::int64_t offset) {
        return Post(state, R"({"cmd":"csv","appid":"dev1","client":"android","ver":"1",)"
                           R"("app":"A","filename":"items.csv","offset":")" +
                               std::to_string(offset) + "\"}");
    }
    // "\"offset\":" is 9 characters; a reply without it reads as 0 and ends the walk.
    static std::int64_t NextOffset(const std::string& reply) {
        const std::size_t at = reply.find("\"offset\":");
        return at == std::string::npos ? 0 : std::stoll(reply.substr(at + 9));
    }
    // Both servers' replies from `offset` to the end; `between` runs after
    // the chunk number `changeAfter`.
    void ExpectSameChunks(std::int64_t offset = 0, int changeAfter = -1,
                          const std::function<void()>& between = {}) {
        // Each reply must carry an empty error. The cap of 1000 requests turns a walk whose offset
        // never returns to 0 into a failure.
        for (int n = 0; n < 1000; ++n) {
            const std::string reply = Csv(*cached_, offset);
            EXPECT_EQ(reply, Csv(*fresh_, offset)) << "offset " << offset;
            EXPECT_NE(reply.find("\"error\":\"\""), std::string::npos) << reply;
            // The change lands after both servers answered chunk n, so both read the changed file
            // for the next offset.
            if (n == changeAfter && between)
                between();
            offset = NextOffset(reply);
            if (offset == 0)
                return;
        }
        ADD_FAILURE() << "no end";
    }
    // Row i gets i % 7 x's. Rows where i % 5 == 0 get no break, so they join the next row: rows 0
    // and 1 form "row0;row1;x" followed by the break.
    static std::string Lines(int from, int to, std::string_view lineBreak) {
        std::string text;
        for (int i = from; i < to; ++i)
            text += "row" + std::to_string(i) + ";" + std::string(i % 7, 'x') +
                    std::string(i % 5 == 0 ? "" : std::string(lineBreak));
        return text;
    }

    TempDir dir_;
    std::string data_;
    std::string file_;
    std::unique_ptr<ServerState> cached_;
    std::unique_ptr<ServerState> fresh_;
};

// The tail "\r\n\r\nlast" adds empty lines, which count but are not sent, and a last line without
// a break.
TEST_F(CsvChunksFromPositions, WholeFileAndChangesBetweenChunks) {
    for (const std::string_view lineBreak : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(lineBreak)));
        WriteFile(file_, Lines(0, 40, lineBreak) + "\r\n\r\nlast");
        ExpectSameChunks();
        // Only after the first walk has stored positions does the second one test reading from
        // them.
        ASSERT_GT(cached_->LineStarts().Size(), 0u);
        ExpectSameChunks(); // again, now from remembered positions
        // Offset 7 starts the walk from a remembered mark rather than the first line.
        ExpectSameChunks(7);
        // Lines inserted before the current chunk, then lines cut away.
        ExpectSameChunks(0, 2, [&] { WriteFile(file_, "new\r\n" + Lines(0, 60, lineBreak)); });
        ExpectSameChunks(0, 3, [&] { WriteFile(file_, Lines(0, 12, lineBreak)); });
        // The same length, other bytes.
        WriteFile(file_, Lines(0, 30, lineBreak));
        ExpectSameChunks(0, 1, [&] {
            std::string text = ReadAll(file_);
            text[text.size() / 2] = text[text.size() / 2] == 'x' ? 'y' : 'x';
            WriteFile(file_, text);
        });
    }
}

TEST_F(CsvChunksFromPositions, AppendedLinesOfAConfirmedContent) {
    // FullUpload=0 allows deltas. The "crc" request confirms the first 32 characters of the
    // checksum that the first reply sent.
    WriteFile(data_ + "Ferrolink.ini", "[Settings]\r\nFullUpload=0\r\n");
    WriteFile(file_, Lines(0, 20, "\r\n"));
    const std::string first = Csv(*cached_, 0);
    const std::size_t at = first.find("\"filechecksum\":\"") + 16;
    Post(*cached_, R"({"cmd":"crc","appid":"dev1","client":"android","ver":"1","app":"A",)"
                   R"("filename":"items.csv","filechecksum":")" +
                       first.substr(at, 32) + "\"}");
    // The file grows from 20 rows to 60, so the confirmed content is a prefix and chunks carry
    // only the new lines.
    WriteFile(file_, Lines(0, 60, "\r\n"));
    ExpectSameChunks();
    EXPECT_NE(Csv(*cached_, 0).find("\"append\":\"1\""), std::string::npos);
    ExpectSameChunks(); // from remembered positions
    // An edit of a confirmed line: sent whole.
    ExpectSameChunks(0, 1, [&] { WriteFile(file_, "edited\r\n" + Lines(1, 70, "\r\n")); });
    EXPECT_NE(Csv(*cached_, 0).find("\"append\":\"0\""), std::string::npos);
    ExpectSameChunks();
}

} // namespace
} // namespace ferro
