#include "server/http/json_reader.h"
#include "server/protocol/json_member_span.h"
#include "server/protocol/request_body.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace ferro {
namespace {

std::string AsciiOnly(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x80)
            out += c;
    return out;
}

std::optional<JsonMemberSpan> Scan(std::string_view text, std::size_t piece) {
    JsonMemberSpanScanner scanner("data");
    for (std::size_t at = 0; at < text.size(); at += piece)
        scanner.Feed(text.substr(at, piece));
    return scanner.Finish();
}

// Where the scanner is sure, the text without the member's characters
// parses as the whole text does but for an empty "data", and the
// unescaped characters are the reader's (as far as ASCII goes); where it
// is not, it says so.
TEST(JsonMemberSpan, FindsTheTopLevelMemberOrSaysItIsNotSure) {
    struct Case {
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {R"({"cmd":"dbFile","data":"QUJD"})", true},
        {" \r\n{ \"data\" : \"QU\r\nJD\" , \"x\" : 1 }\r\n", true},
        {R"({"data":"QU\r\nJD\/+\u0041\u00e9\ud83d\ude00\"\\\b\f\t=="})", true},
        {R"({"data":""})", true},
        {R"({"t":{"data":"x","a":[{"data":"y"}]},"data":"QQ==","u":[1,{"data":2}]})", true},
        {R"({"a":"x\"data\":\"y","b":"\\","data":"QUJD","c":"\\\""})", true},
        {R"({"n":12,"b":true,"z":null,"data":"QUJD","m":-1.5e3})", true},
        {R"({"database":"QUJD","data":"QQ=="})", true},
        {R"({"data":"QUJD","data":"QQ=="})", false},
        {R"({"data":"QUJD)", false},
        {R"({"data":"QUJD")", false},
        {R"({"data":"QUJD"}x)", false},
        {R"({"data":12})", false},
        {R"({"data":["QUJD"]})", false},
        {R"({"d\u0061ta":"QUJD"})", false},
        {"{\"data\":\"QU\xC3\xA9JD\"}", false},
        {R"({"data":"QU\xJD"})", false},
        {R"({"data":"QU\u12"})", false},
        {R"({"cmd":"dbFile"})", false},
        {R"(["data","QUJD"])", false},
        {"", false},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, c.text.size() + 1}) {
            SCOPED_TRACE(c.text + " / " + std::to_string(piece));
            const std::optional<JsonMemberSpan> span = Scan(c.text, piece);
            ASSERT_EQ(span.has_value(), c.found);
            if (!span)
                continue;
            const JsonValue whole = ParseJson(c.text);
            const std::string rest = c.text.substr(0, span->start) + c.text.substr(span->end);
            const JsonValue parsed = ParseJson(rest);
            ASSERT_NE(parsed.Find("data"), nullptr);
            EXPECT_EQ(parsed.Find("data")->text(), "");
            for (const JsonMember member : whole.members()) {
                if (member.name != "data") {
                    EXPECT_EQ(parsed.Find(member.name)->ToJson(), member.value.ToJson());
                }
            }
            SpanUnescaper unescaper;
            std::string text;
            const std::string raw = c.text.substr(span->start, span->end - span->start);
            for (std::size_t at = 0; at < raw.size(); at += piece)
                unescaper.Feed(std::string_view(raw).substr(at, piece), text);
            EXPECT_EQ(AsciiOnly(text), AsciiOnly(whole.Find("data")->text()));
        }
    }
}

// Texts put together from pieces at random: wherever the scanner is sure,
// the reader takes the whole text exactly when it takes the text without
// the member's characters, and both give the same members.
TEST(JsonMemberSpan, AgreesWithTheReaderOnRandomTexts) {
    const std::vector<std::string> pieces = {"{",
                                             "}",
                                             "[",
                                             "]",
                                             ":",
                                             ",",
                                             " ",
                                             "\r\n",
                                             "\"data\"",
                                             "\"x\"",
                                             "\"QU\\r\\nJD\"",
                                             "\"a\\\"b\"",
                                             "\"\\\\\"",
                                             "1",
                                             "true",
                                             "\"d\\u0061ta\"",
                                             "\"\\u0041\\u00e9\\/\"",
                                             "\"\xC3\xA9\"",
                                             "\"\\x\"",
                                             "\"Q\rQ\"",
                                             "{\"data\":",
                                             "\"data\":\"QQ==\"",
                                             "\""};
    const std::vector<std::string> keys = {"\"data\"", "\"x\"", "\"d\\u0061ta\"", "\"cmd\"",
                                           " \"data\" "};
    const std::vector<std::string> values = {"\"QU\\r\\nJD\"",
                                             "\"a\\\"b\\\\\"",
                                             "12",
                                             "[\"data\",{\"data\":1}]",
                                             "{\"data\":\"x\",\"y\":[]}",
                                             "\"\\u0041\\uD83D\\uDE00\\/=\"",
                                             "\"\xC3\xA9\"",
                                             "\"QQ\r\n==\"",
                                             "null",
                                             "\"dbFile\""};
    std::mt19937 random(12345);
    int sure = 0;
    int valid = 0;
    for (int round = 0; round < 50000; ++round) {
        std::string text;
        if (round % 2 == 0) {
            text = random() % 2 ? "{\"cmd\":\"dbFile\"," : "{";
            const int count = static_cast<int>(random() % 10);
            for (int k = 0; k < count; ++k)
                text += pieces[random() % pieces.size()];
            text += random() % 4 ? "}" : "";
        } else {
            // Objects of members, now and then with a byte dropped.
            text = "{";
            const int members = 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < members; ++k) {
                text += k > 0 ? "," : "";
                text += keys[random() % keys.size()] + ":";
                text += values[random() % values.size()];
            }
            text += "}";
            if (random() % 4 == 0)
                text.erase(random() % text.size(), 1);
        }
        const std::optional<JsonMemberSpan> span = Scan(text, 1 + random() % 8);
        if (!span)
            continue;
        ++sure;
        SCOPED_TRACE(text);
        const std::string rest = text.substr(0, span->start) + text.substr(span->end);
        std::optional<JsonValue> whole;
        std::optional<JsonValue> parsed;
        try {
            whole = ParseJson(text);
        } catch (const EJsonParseError&) {
        }
        try {
            parsed = ParseJson(rest);
        } catch (const EJsonParseError&) {
        }
        ASSERT_EQ(whole.has_value(), parsed.has_value());
        if (!whole)
            continue;
        ++valid;
        ASSERT_TRUE(parsed->IsObject());
        EXPECT_EQ(parsed->Find("data")->text(), "");
        SpanUnescaper unescaper;
        std::string unescaped;
        unescaper.Feed(std::string_view(text).substr(span->start, span->end - span->start),
                       unescaped);
        EXPECT_EQ(AsciiOnly(unescaped), AsciiOnly(whole->Find("data")->text()));
    }
    EXPECT_GT(sure, 100);
    EXPECT_GT(valid, 1000);
}

// The "data" text of a body as the whole-body path gives it, and as read
// from the spooled body in pieces of `piece` bytes.
std::string WholeBodyData(const std::string& bytes, const CodePage& codePage) {
    std::string storage;
    return std::string(
        ParseRequestJson(RequestBodyText(bytes, codePage, storage)).Find("data")->text());
}

std::string SpooledData(const SpooledBody& body, const CodePage& codePage, std::size_t piece) {
    const TextBom bom = DetectBom(body.Read(0, 4));
    const std::optional<JsonMemberSpan> span =
        FindSpooledMemberSpan(body, "data", BomLength(bom), true);
    if (!span)
        return "(not found)";
    std::string text;
    ReadSpanText(
        body, *span, bom == TextBom::None, codePage,
        [&text](std::string_view part) { text.append(part); }, piece);
    return text;
}

std::string TblBody(std::string_view characters, bool utf8Mark) {
    return std::string(utf8Mark ? "\xEF\xBB\xBF" : "") + R"({"cmd":"tbl","data":")" +
           std::string(characters) + R"(","count":"1"})";
}

// Read in pieces cut anywhere (inside an escape, between the two escapes
// of a surrogate pair, inside a CR LF or a replaced character), in UTF-8 or
// in the ANSI code page, the text is the one the reader gives for the whole
// body.
TEST(JsonMemberSpan, ReadsTheTextInPiecesAsTheReaderDoes) {
    const CodePage codePage;
    const std::string cases[] = {
        "1;a\r\n2;b",
        R"(q\"x\" \\ \/ \b\f\t \n \r\n)",
        R"(\u0041\u00e9\ud83d\ude00 \uD800 x \uD800\uD801\uDC00 \uDC00 \uD83D\u0041\uD83D)",
        "a\rb\nc\r\nd\r\\ne\r",
        "\xC2\x8D\xC3\x85 x \xC3\xC3\x85 \xC2\r\n\xC3",
        "\xE8\x8A\r\xC2\x8D\xBD",
        "",
    };
    for (const bool mark : {false, true}) {
        for (const std::string& characters : cases) {
            const std::string bytes = TblBody(characters, mark);
            SpooledBody body("");
            body.Append(bytes);
            const std::string expected = WholeBodyData(bytes, codePage);
            for (const std::size_t piece : {1, 2, 3, 5, 6, 7, 11, 13, 1 << 20})
                EXPECT_EQ(SpooledData(body, codePage, piece), expected)
                    << characters << " / " << mark << " / " << piece;
        }
    }

    // The same for texts put together at random.
    const std::vector<std::string> parts = {
        "a",       ";",       "\\\"",    "\\\\",    "\\n",     "\\r",  "\r",   "\n",       "\r\n",
        "\\u0041", "\\u00e9", "\\uD83D", "\\uDE00", "\\uD800", "\xC2", "\x8D", "\xC3\x85", "\xE8"};
    std::mt19937 random(4711);
    for (int round = 0; round < 2000; ++round) {
        std::string characters;
        const int count = static_cast<int>(random() % 24);
        for (int k = 0; k < count; ++k)
            characters += parts[random() % parts.size()];
        const std::string bytes = TblBody(characters, random() % 2 == 0);
        SpooledBody body("");
        body.Append(bytes);
        ASSERT_EQ(SpooledData(body, codePage, 1 + random() % 9), WholeBodyData(bytes, codePage))
            << bytes;
    }
}

} // namespace
} // namespace ferro
