#include "server/commands/request_handler.h"
#include "server/protocol/server_state.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ferro {
namespace {

TEST(GetRawHeader, FirstExactLineWithOneBlankSkipped) {
    HttpRequest request;
    request.rawHeaders = {"Host: a",     "cmdx: no",   "Cmd: no", "cmd:  two blanks ",
                          "cmd: second", "fileName:x", "tab:\tv", "empty:"};
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"cmd", " two blanks "}, // one blank skipped, the rest kept
        {"fileName", "x"},       // no blank: the whole value
        {"filename", ""},        // letter case counts
        {"tab", "v"},
        {"empty", ""},
        {"Host", "a"},
        {"missing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetRawHeader(request, c.name), c.value);
    }
}

TEST(RequestBody, LinesJoinedWithCrLf) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"a", "a\r\n"}, // a final line break is added
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb\rc\r\n\r\nd", "a\r\nb\r\nc\r\n\r\nd\r\n"},
        {"\n", "\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinLinesCrLf(c.in), c.out) << c.in;
}

TEST(RequestBody, SixLatin1ReadingsBecomeTheirLetters) {
    EXPECT_EQ(ReplaceBodyCharacters("\u008D\u00C5\u00A1\u00BE\u008C\u00BD \u00E5 x"),
              "\u0164\u0139\u02C7\u013E\u015A\u02DD \u00E5 x");
}

TEST(RequestBody, OnePassNormalisingEqualsJoinThenReplace) {
    const std::string cases[] = {
        "",
        "a",
        "\r",
        "\n",
        "\r\n",
        "\n\r",
        "a\r\nb\r\n",
        "a\nb\rc\r\n\r\nd",
        "a\r\r\n\n",
        "{\"cmd\":\"ping\"}",
        "\u008D\u00C5\u00A1\u00BE\u008C\u00BD",
        "x\u008Dy\r\u00BD\nz\u00C5",
        "\u00E5 \u0164 \u00C4 \u00A2 \u010D", // look-alikes stay
        "\xC2\r\n\xC3",                       // a lead byte before a break, one at the end
        "bad \xC2\xC2\x8D \xC3\xC3\x85 \x8D", // invalid UTF-8 around real pairs
        std::string("nul\0\r\u00BE", 7),
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(NormaliseBodyText(text), ReplaceBodyCharacters(JoinLinesCrLf(text))) << text;
        // Fed in pieces, cut anywhere (a CR LF, a replaced pair), the same
        // but for the line break added after the last line.
        for (std::size_t piece = 1; piece <= 3; ++piece) {
            BodyTextNormaliser normaliser;
            std::string out;
            for (std::size_t at = 0; at < text.size(); at += piece)
                normaliser.Feed(std::string_view(text).substr(at, piece), out);
            normaliser.Finish(out);
            if (!text.empty() && text.back() != '\r' && text.back() != '\n')
                out += "\r\n";
            EXPECT_EQ(out, NormaliseBodyText(text)) << text << " / " << piece;
        }
    }
}

// The text parsed is the decoded text, or that text without the CR LF that
// the join adds at its end; either way the JSON is the same.
TEST(RequestBody, ParsedTextIsTheBodyWhenNothingChanges) {
    const struct {
        std::string bytes;
        bool view; // the body bytes themselves are parsed
    } cases[] = {
        {"{\"cmd\":\"ping\"}", true},
        {"{\"cmd\":\"a\r\nb\"}\r\n", true},
        {"\xEF\xBB\xBF{\"cmd\":\"\xC4\x8D\"}", true}, // UTF-8 after its mark
        {"{\"cmd\":\"a\nb\"}", false},                // a lone LF becomes CR LF
        {"{\"cmd\":\"a\rb\"}", false},
        {"{\"cmd\":\"\xE8\"}", false},                 // windows-1250
        {"\xEF\xBB\xBF{\"cmd\":\"\xC3\x85\"}", false}, // replaced
        {std::string("\xFF\xFE{\0}\0", 6), false},     // UTF-16
        {"", true},
    };
    const CodePage codePage;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        HttpRequest request;
        request.body = c.bytes;
        const std::string decoded = DecodeRequestBody(request, codePage);
        std::string storage;
        const std::string_view text = RequestBodyText(c.bytes, codePage, storage);
        const bool inBody = text.data() >= c.bytes.data() &&
                            text.data() <= c.bytes.data() + c.bytes.size() && storage.empty();
        EXPECT_EQ(inBody, c.view);
        if (std::string(text) != decoded) {
            EXPECT_EQ(std::string(text) + "\r\n", decoded);
        }
    }
}

TEST(RequestBody, DecodedByMarkElseAnsi) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"{\"a\":\"\xE8\"}", "{\"a\":\"\u010D\"}\r\n"},         // windows-1250
        {"\xEF\xBB\xBF\xC4\x8D", "\u010D\r\n"},                 // UTF-8
        {std::string("\xFF\xFE\x0D\x01\n\0", 6), "\u010D\r\n"}, // UTF-16 LE
        {std::string("\xFE\xFF\x00\xC5", 4), "\u0139\r\n"},     // UTF-16 BE, replaced
    };
    const CodePage codePage;
    for (const auto& c : cases) {
        HttpRequest request;
        request.body = c.bytes;
        EXPECT_EQ(DecodeRequestBody(request, codePage), c.text);
    }
}

TEST(RequestBody, ParseErrors) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "Cannot parse json"},
        {"{\"cmd\":\"ping\"} x", "Cannot parse json"},
        {"\"ping\"", "Cannot parse json: the request is not a JSON object"},
        {std::string(100, '[') + std::string(100, ']'), "Cannot parse json: JSON nested deeper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseRequestJson(c.text);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
    }
    EXPECT_TRUE(ParseRequestJson("{\"cmd\":\"a\r\nb\"}\r\n").IsObject()); // raw line breaks
}

TEST(KeyMatchesPassword, ExactCompare) {
    EXPECT_TRUE(KeyMatchesPassword("pelux407", "pelux407"));
    EXPECT_TRUE(KeyMatchesPassword("", ""));
    for (const char* key : {"Pelux407", "pelux4070", "pelux40", "", "pelux407 "})
        EXPECT_FALSE(KeyMatchesPassword(key, "pelux407")) << key;
}

// Requests straight into the handler of a data module that is not listening.
class Handler : public ::testing::Test {
protected:
    Handler() : module_(dir_.path() + "/") {}
    HttpResponse Post(const std::string& body, const std::string& peer = "10.1.2.3") {
        HttpRequest request;
        request.body = body;
        request.peerAddress = peer;
        HttpResponse response;
        HandleRequest(module_, request, response);
        return response;
    }
    std::string Log() const {
        const std::string path = dir_.path() + "/log.txt";
        return std::filesystem::exists(path) ? ReadAll(path) : "";
    }
    TempDir dir_;
    ServerState module_;
};

// Every word of the dispatch table is known: a typo would answer "Unknown
// command".
TEST_F(Handler, EveryTableWordIsKnown) {
    const char* words[] = {
        "checkin", "checkver",    "cmd",         "clientver", "crc",     "csv",
        "dbFile",  "del",         "getapp",      "getclient", "getcsv",  "getfile",
        "getimg",  "getkeyboard", "getlbl",      "getsound",  "history", "initpublish",
        "list",    "login",       "new",         "ping",      "putapp",  "putcsv",
        "putdoc",  "putimg",      "putkeyboard", "putlbl",    "putkesx", "putsound",
        "release", "SendImg",     "CheckImg",    "status",    "webbk",   "tbl"};
    for (const char* word : words) {
        const std::string reply = Post(std::string("{\"cmd\":\"") + word + "\"}").content;
        EXPECT_EQ(reply.find("Unknown command"), std::string::npos) << reply;
    }
    EXPECT_EQ(Post("{\"cmd\":\"sendimg\"}").content, "{\"error\":\"Unknown command sendimg\"}");
}

TEST_F(Handler, SuccessfulKeyGrantsPublishingToTheSender) {
    const auto now = module_.GetClock().Now();
    Post("{\"cmd\":\"list\",\"key\":\"wrong\"}", "10.0.0.1");
    Post("{\"cmd\":\"login\",\"key\":\"pelux407\"}", "10.0.0.2");
    EXPECT_FALSE(module_.Grants().IsGranted("10.0.0.1", now, std::chrono::minutes(480)));
    EXPECT_TRUE(module_.Grants().IsGranted("10.0.0.2", now, std::chrono::minutes(480)));
}

TEST_F(Handler, UnwritableLogStillGetsTheErrorReply) {
    std::filesystem::create_directory(dir_.path() + "/log.txt"); // a folder in the log's place
    // Fine without a log line.
    EXPECT_EQ(Post("{\"cmd\":\"ping\"}").content, "{\"ok\":\"1\",\"error\":\"\"}");
    // Errors that cannot be logged are still answered in the JSON form.
    EXPECT_EQ(Post("{\"cmd\":\"nope\"}").content, "{\"error\":\"Unknown command nope\"}");
    EXPECT_EQ(Post("{").content, "{\"error\":\"Cannot parse json\"}");
}

} // namespace
} // namespace ferro
