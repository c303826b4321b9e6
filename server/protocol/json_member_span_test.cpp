#include "server/http/json_reader.h"
#include "server/protocol/json_member_span.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace ferro
