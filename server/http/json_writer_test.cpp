/*
 * Tests of the reply writer: the escaping of the three text kinds, the rules of AddText and
 * AddValue, nested output without white space, and ready JSON text that must give the same bytes
 * as the value it came from. Segment output is checked by joining the segments back together and
 * comparing the result with ToString. TextProducer below hands out its text in small pieces, so
 * that the streamed members are read over several calls, the way a reply is sent.
 */
#include "server/http/json_writer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace ferro {
namespace {

TEST(JsonWriter, EscapingTablesOfTheThreeTextKinds) {
    struct Case {
        std::string value, plain, kind2, kind3;
    };
    const Case cases[] = {
        {"a/b", R"("a/b")", R"("a\/b")", R"("a\/b")"},
        {"a\rb", "\"a\rb\"", R"("a\rb")", R"("a\rb")"},
        {"a\nb", "\"a\nb\"", R"("a\nb")", R"("a\nb")"},
        {"a\tb", "\"a\tb\"", "\"a\tb\"", R"("a\tb")"},
        {"a\vb", "\"a\vb\"", "\"a\vb\"", R"("a\tb")"},
        {"a\x01z", "\"a\x01z\"", "\"a\x01z\"", R"("a\tz")"},
        {"a\\b", R"("a\b")", R"("a\\b")", R"("a\\b")"},
        {"a\"b", R"("a\"b")", R"("a\"b")", R"("a\"b")"},
        // Other control characters and non-ASCII text pass unchanged.
        {"\x02\x1f\x7f\xc5\xa4", "\"\x02\x1f\x7f\xc5\xa4\"", "\"\x02\x1f\x7f\xc5\xa4\"",
         "\"\x02\x1f\x7f\xc5\xa4\""},
        // One pass: a replacement is never scanned again.
        {"\\n\\\"/", R"("\n\\"/")", R"("\\n\\\"\/")", R"("\\n\\\"\/")"},
        {"", R"("")", R"("")", R"("")"},
    };
    // Plain text escapes only the double quote, so "a\\b" comes out as "a\b". String2 adds escapes
    // for CR, LF, backslash and slash, and String3 also turns tab, vertical tab and U+0001 into
    // \t. The escaping is done in one pass, so a backslash already in the input is escaped once
    // and not again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(PlainJsonText(c.value), c.plain);
        EXPECT_EQ(JSONString2Text(c.value), c.kind2);
        EXPECT_EQ(JSONString3Text(c.value), c.kind3);
    }
}

TEST(JsonWriter, PingReply) {
    ReplyObject reply;
    reply.AddText("ok", "1");
    // AddValue keeps an empty String2 value and writes "", whereas AddText would drop an empty
    // text.
    reply.AddValue("error", TJSONString2{""});
    EXPECT_EQ(reply.ToString(), R"({"ok":"1","error":""})");
}

TEST(JsonWriter, AddTextAndAddValueRules) {
    ReplyObject reply;
    reply.AddText("", "x");                        // no name: nothing
    reply.AddText("empty", "");                    // no text: nothing
    reply.AddValue("", ReplyValue::Text("x"));     // no name: nothing
    reply.AddValue("blank", ReplyValue::Text("")); // empty text is kept
    // Numbers are written as bare digits, without quotes.
    reply.AddValue("n", ReplyValue::Number(-42));
    reply.AddText("dup", "a"); // names may repeat
    reply.AddText("dup", "b");
    // Under String3 the tab becomes backslash and t.
    reply.AddValue("s3", TJSONString3{"x\ty"});
    EXPECT_EQ(reply.ToString(), R"({"blank":"","n":-42,"dup":"a","dup":"b","s3":"x\ty"})");
}

TEST(JsonWriter, NestedArraysAndObjectsWithoutWhiteSpace) {
    ReplyObject inner;
    // Member names use the plain form, so only the quote inside the name gets a backslash.
    inner.AddText("na\"me", "v");
    inner.AddValue("path", TJSONString2{"a/b"});
    ReplyObject reply;
    reply.AddValue("list",
                   ReplyValue::Array({ReplyValue::Text("x"), ReplyValue::Number(7),
                                      ReplyValue(std::move(inner)), ReplyValue::Array({})}));
    // ReplyObject{} becomes a ReplyValue through its converting constructor and is written as {}.
    reply.AddValue("empty", ReplyObject{});
    EXPECT_EQ(reply.ToString(), R"({"list":["x",7,{"na\"me":"v","path":"a\/b"},[]],"empty":{}})");
    EXPECT_EQ(ReplyObject{}.ToString(), "{}");
}

// Ready JSON text stands in for the value it was written from: a reply
// carrying it is the same bytes as one carrying the value itself.
TEST(JsonWriter, ReadyJsonTextEqualsTheValuesOwnText) {
    // Holds every character that some text kind escapes, plus U+0002 and a UTF-8 pair, which none
    // of them changes.
    const std::string awkward = "a/b\\c\"d\re\nf\tg\vh\x01i\x02\xc5\xa4";
    ReplyObject object;
    object.AddText("na\"me/", awkward);
    object.AddValue("s2", TJSONString2{awkward});
    object.AddValue("s3", TJSONString3{awkward});
    object.AddValue("n", ReplyValue::Number(-7));
    object.AddValue("nested",
                    ReplyValue::Array({ReplyValue(ReplyObject{}), ReplyValue::Array({})}));
    ReplyObject file;
    file.AddText("filename", "sub\\x.png");
    file.AddText("checksum", "0123456789ABCDEF0123456789ABCDEF");
    const ReplyValue values[] = {
        ReplyValue::Text(awkward),
        ReplyValue::Text(""),
        ReplyValue(TJSONString2{awkward}),
        ReplyValue(TJSONString3{awkward}),
        ReplyValue::Number(0),
        ReplyValue::Array({}),
        ReplyValue::Array({ReplyValue::Text(awkward), ReplyValue(TJSONString2{awkward}),
                           ReplyValue(TJSONString3{awkward}), ReplyValue(std::move(file))}),
        ReplyValue(std::move(object)),
    };
    for (std::size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(i);
        std::string text;
        values[i].AppendTo(text);
        // The ready text is AppendTo's own output for values[i], so placing it in a reply must
        // reproduce the reply built from the value itself.
        const ReplyValue ready = ReplyValue::Json(std::make_shared<const std::string>(text));
        EXPECT_EQ(ready.kind(), ReplyValue::Kind::Json);
        ReplyObject fromTree, fromText;
        fromTree.AddText("before", "x");
        fromTree.AddValue("value", values[i]);
        fromTree.AddValue("error", TJSONString2{""});
        fromText.AddText("before", "x");
        fromText.AddValue("value", ready);
        fromText.AddValue("error", TJSONString2{""});
        EXPECT_EQ(fromText.ToString(), fromTree.ToString());
        // Nested in an array as well.
        std::string inArray, inArrayTree;
        // Two ready values in one array share the same text, and each is written in full.
        ReplyValue::Array({ready, ready}).AppendTo(inArray);
        ReplyValue::Array({values[i], values[i]}).AppendTo(inArrayTree);
        EXPECT_EQ(inArray, inArrayTree);
    }
}

// Copies share the one text; a value without text is refused.
TEST(JsonWriter, ReadyJsonTextIsSharedNotCopied) {
    const auto text = std::make_shared<const std::string>(R"(["a"])");
    const ReplyValue ready = ReplyValue::Json(text);
    const ReplyValue copy = ready; // NOLINT(performance-unnecessary-copy-initialization)
    // The copy holds the same string object, with no duplicate made.
    EXPECT_EQ(copy.json().get(), text.get());
    EXPECT_EQ(ReplyValue::Text("x").json(), nullptr);
    EXPECT_THROW(ReplyValue::Json(nullptr), std::invalid_argument);

    // A large one at the top of a reply is a body segment of its own, sent
    // from where it is; a small one is written into the text around it.
    const auto large =
        std::make_shared<const std::string>(JSONString2Text(std::string(70000, 'x')));
    ReplyObject reply;
    reply.AddValue("data", ReplyValue::Json(large));
    reply.AddValue("small", ReplyValue::Json(text));
    reply.AddValue("error", TJSONString2{""});
    const std::vector<HttpBodySegment> segments = reply.ToSegments();
    // The segments are the head text {"data":, then the shared text, then a fresh text segment for
    // the rest of the reply.
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[1].shared.get(), large.get());
    std::string joined;
    for (const HttpBodySegment& segment : segments)
        joined += segment.ReadyText();
    EXPECT_EQ(joined, reply.ToString());
    EXPECT_EQ(segments[2].text, R"(,"small":["a"],"error":""})");
}

TEST(JsonWriter, EscapeLineBreaksForIOS) {
    const std::pair<std::string, std::string> cases[] = {
        {"QUJD\r\nREVG\r\n", R"(QUJD\r\nREVG\r\n)"},
        {"a\tb\vc\x01"
         "d",
         R"(a\tb\tc\td)"},
        // Trimming comes after the replacements: escaped breaks stay, blanks
        // and other low characters go.
        {std::string("  \x02 x y\x1f \0", 10), "x y"},
        {"\n", R"(\n)"},
        {" \x02 ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(EscapeLineBreaksForIOS(in), out);
    }
}

// Returns at most 3 bytes per Produce call, whatever maxBytes is, so a reader must call it
// repeatedly. size() stays the full text length and does not shrink as bytes are handed out.
class TextProducer final : public HttpBodyProducer {
public:
    explicit TextProducer(std::string text) : text_(std::move(text)) {}
    std::uint64_t size() const override { return text_.size(); }
    void Produce(std::string& out, std::size_t maxBytes) override {
        // Once at_ has reached the end, n is 0 and nothing is appended.
        const std::size_t n = std::min<std::size_t>({maxBytes, 3, text_.size() - at_});
        out.append(text_, at_, n);
        at_ += n;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// A streamed member gives the text of the same plain text member, whole
// through ToString and in segments through ToSegments.
TEST(JsonWriter, StreamedTextMembersGiveThePlainText) {
    // Has CR, LF, backslash pairs, slash and plus, but no double quote, which a streamed text must
    // not contain. Plain escaping leaves all of these as they are.
    const std::string text = "QUJD\r\nRA==\\r\\n/+";
    // Each call builds fresh producers, because writing a streamed value uses its producer up. So
    // ToString and ToSegments each get their own reply.
    auto make = [&](bool streamed) {
        ReplyObject reply;
        reply.AddText("a", "1");
        ReplyObject inner;
        inner.AddValue("x", streamed
                                ? ReplyValue::StreamedText(std::make_shared<TextProducer>(text))
                                : ReplyValue::Text(text));
        reply.AddValue("o", std::move(inner));
        reply.AddValue("data", streamed
                                   ? ReplyValue::StreamedText(std::make_shared<TextProducer>(text))
                                   : ReplyValue::Text(text));
        reply.AddValue("empty", streamed
                                    ? ReplyValue::StreamedText(std::make_shared<TextProducer>(""))
                                    : ReplyValue::Text(""));
        reply.AddValue("error", TJSONString2{""});
        return reply;
    };
    const std::string expected = make(false).ToString();
    EXPECT_EQ(make(true).ToString(), expected);
    const std::vector<HttpBodySegment> segments = make(true).ToSegments();
    // Only the top-level streamed members "data" and "empty" split the reply, giving text,
    // producer, a quote and the next member, producer, and the closing text: 5 segments. The
    // nested "x" is written out inside the first text segment.
    ASSERT_EQ(segments.size(), 5u);
    std::string joined;
    for (const HttpBodySegment& segment : segments) {
        if (!segment.producer) {
            joined += segment.text;
            continue;
        }
        // The loop stops when a call appends nothing, since size() alone never reaches zero. An
        // empty producer reports size 0 and is skipped.
        while (joined.size() < expected.size() && segment.producer->size() > 0) {
            const std::size_t before = joined.size();
            segment.producer->Produce(joined, 1000);
            if (joined.size() == before)
                break;
        }
    }
    // Joining the pieces in order must give exactly the reply built with plain text values.
    EXPECT_EQ(joined, expected);
    // Without streamed members the reply is one segment.
    EXPECT_EQ(make(false).ToSegments().size(), 1u);
}

} // namespace
} // namespace ferro
