/*
 * Checks the streaming pieces of the spooled "data" path against the whole-text JSON reader.
 * `Scan` feeds a text to `JsonMemberSpanScanner` in fixed-size pieces, `Rest` cuts the found
 * string characters out, and `ExpectSameAsTheReader` parses both texts and compares them member by
 * member. The later tests drive `ReadSpanText`, `BodyDecoder` and `SplitSpooledData` the same way:
 * they build one body, read it whole through `RequestBodyText` and `ParseRequestJson`, read it
 * again in many piece sizes, and expect the same text. The random tests use fixed seeds, so a
 * failing text comes back on every run.
 */
#include "server/http/json_reader.h"
#include "server/protocol/json_member_span.h"
#include "server/protocol/request_body.h"
#include "shared/text/unicode_text.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace ferro {
namespace {

// Pieces start at 0, piece, 2·piece…, and the last one may be shorter. A 10-byte text in pieces of
// 3 feeds 3, 3, 3 and 1 bytes. An empty text feeds nothing, so `Finish` must answer without ever
// seeing a byte.
std::optional<JsonMemberSpans> Scan(std::string_view text, std::size_t piece) {
    JsonMemberSpanScanner scanner("data");
    for (std::size_t at = 0; at < text.size(); at += piece)
        scanner.Feed(text.substr(at, piece));
    return scanner.Finish();
}

// The text without the characters of the string members.
std::string Rest(const std::string& text, const JsonMemberSpans& spans) {
    // Spans are in text order and do not overlap, so one forward cursor is enough; the quotes
    // stay, so each string member becomes "". For {"data":"QUJD"} the span is 9..13 and the rest
    // is {"data":""}.
    std::string rest;
    std::size_t at = 0;
    for (const JsonMemberSpan& span : spans.strings) {
        rest += text.substr(at, span.start - at);
        at = span.end;
    }
    return rest + text.substr(at);
}

// The characters of a span with their escapes resolved.
std::string Unescaped(std::string_view text, const JsonMemberSpan& span, std::size_t piece) {
    // Only the characters between the quotes. Feeding them in pieces cuts escapes and surrogate
    // pairs at every place, and `Finish` must flush what the unescaper still holds.
    const std::string_view raw = text.substr(span.start, span.end - span.start);
    JsonStringUnescaper unescaper;
    std::string out;
    for (std::size_t at = 0; at < raw.size(); at += piece)
        unescaper.Feed(raw.substr(at, piece), out);
    unescaper.Finish(out);
    return out;
}

// Where the scanner is sure, the text without the members' characters
// parses as the whole text does but for empty "data" strings, and the
// first member is the reader's.
void ExpectSameAsTheReader(const std::string& text, const JsonMemberSpans& spans,
                           std::size_t piece) {
    // Both parses must succeed here; a thrown parse error fails the test.
    const JsonValue whole = ParseJson(text);
    const JsonValue parsed = ParseJson(Rest(text, spans));
    std::size_t members = 0;
    auto other = parsed.members().begin();
    for (const JsonMember member : whole.members()) {
        // The rest must have at least as many members as the whole text; the check after the loop
        // rules out extra ones.
        ASSERT_NE(other, parsed.members().end());
        const JsonMember same = *other;
        ++other;
        EXPECT_EQ(same.name, member.name);
        if (member.name == "data" && member.value.IsString()) {
            EXPECT_EQ(same.value.ToJson(), "\"\"");
            ++members;
        } else {
            // A "data" member that is not a string still counts toward `spans.members`, and it
            // must come through unchanged.
            members += member.name == "data" ? 1 : 0;
            EXPECT_EQ(same.value.ToJson(), member.value.ToJson());
        }
    }
    EXPECT_EQ(other, parsed.members().end());
    EXPECT_EQ(spans.members, members);
    // `Find` gives the first "data" member, the one whose kind `firstIsString` must report.
    const JsonValue* data = whole.Find("data");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(spans.firstIsString, data->IsString());
    if (spans.firstIsString)
        EXPECT_EQ(Unescaped(text, spans.strings.front(), piece), data->text());
    else
        EXPECT_EQ(parsed.Find("data")->ToJson(), data->ToJson());
}

// Top-level members only, however their names are spelt, the first of a
// repeated name counting; where the scanner cannot be sure it says so.
TEST(JsonMemberSpan, FindsTheTopLevelMembersOrSaysItIsNotSure) {
    // `found` is whether the scanner must be sure. Truncated text, trailing text, a bad escape in
    // a name or in the member, a name that only resolves to something near "data", no member at
    // all, a top-level array and empty text must all give nullopt.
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
        {R"({"data":"QUJD","data":"QQ=="})", true},
        {R"({"data":12,"data":"QQ=="})", true},
        {R"({"data":"QUJD","x":1,"data":["QQ=="],"data":"Rg=="})", true},
        {R"({"data":12})", true},
        {R"({"data":["QUJD"]})", true},
        {R"({"d\u0061ta":"QUJD"})", true},
        {R"({"\u0064\u0061\u0074\u0061":"QUJD","data":"x"})", true},
        {R"({"d\u0061t":"QUJD","dat\u00e1":"x","dat\ud861\udc61":"y","data":"z"})", true},
        {R"({"\"data":"QUJD","data\n":"x","d\/ata":"y","data":"z"})", true},
        {"{\"data\":\"QU\xC3\xA9JD\"}", true},
        {R"({"data":"QUJD)", false},
        {R"({"data":"QUJD")", false},
        {R"({"data":"QUJD"}x)", false},
        {R"({"data":"QU\xJD"})", false},
        {R"({"data":"QU\u12"})", false},
        {R"({"d\xta":"QUJD"})", false},
        {R"({"d\u00":"QUJD"})", false},
        {R"({"cmd":"dbFile"})", false},
        {R"({"d\u0061t":"QUJD"})", false},
        {R"(["data","QUJD"])", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // One-byte and three-byte pieces cut every token, and `size() + 1` feeds the whole text as
        // a single piece.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, c.text.size() + 1}) {
            SCOPED_TRACE(c.text + " / " + std::to_string(piece));
            const std::optional<JsonMemberSpans> spans = Scan(c.text, piece);
            ASSERT_EQ(spans.has_value(), c.found);
            if (spans)
                ExpectSameAsTheReader(c.text, *spans, piece);
        }
    }
}

// Texts put together from pieces at random: wherever the scanner is sure,
// the reader takes the whole text exactly when it takes the text without
// the members' characters, and both give the same members.
TEST(JsonMemberSpan, AgreesWithTheReaderOnRandomTexts) {
    // The fragments can break the structure: a lone quote, an open object, a bad escape, and a
    // bare CR inside a string.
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
    // The keys include an escaped spelling of "data" and one with spaces around it. The values
    // nest "data" members inside containers and hold a surrogate pair.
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
    // A fixed seed keeps the 50000 texts the same on every run.
    std::mt19937 random(12345);
    int sure = 0;
    int valid = 0;
    for (int round = 0; round < 50000; ++round) {
        std::string text;
        // Even rounds join random fragments and add the closing brace three times in four. Odd
        // rounds build well-formed objects and drop one random byte from a quarter of them.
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
        const std::size_t piece = 1 + random() % 8;
        const std::optional<JsonMemberSpans> spans = Scan(text, piece);
        // Only sure answers are checked. A nullopt is always allowed, because the whole body then
        // speaks for itself.
        if (!spans)
            continue;
        ++sure;
        SCOPED_TRACE(text);
        std::optional<JsonValue> whole;
        std::optional<JsonValue> parsed;
        try {
            whole = ParseJson(text);
        } catch (const EJsonParseError&) {
        }
        try {
            parsed = ParseJson(Rest(text, *spans));
        } catch (const EJsonParseError&) {
        }
        // Cutting the characters out must not change whether the reader accepts the text;
        // otherwise the split path would take bodies the reader refuses, or refuse bodies it
        // takes.
        ASSERT_EQ(whole.has_value(), parsed.has_value());
        if (!whole)
            continue;
        ++valid;
        ASSERT_TRUE(parsed->IsObject());
        ExpectSameAsTheReader(text, *spans, piece);
    }
    // These floors keep the test from passing without checking anything, in case the generator
    // rarely reaches sure or valid texts.
    EXPECT_GT(sure, 100);
    EXPECT_GT(valid, 1000);
}

// The "data" text of a body as the whole-body path gives it, and as read
// from the spooled body in pieces of `piece` bytes.
std::string WholeBodyData(const std::string& bytes, const CodePage& codePage) {
    // This is the whole-body path: the bytes turned into text by the code page, then parsed. It
    // assumes a "data" member exists.
    std::string storage;
    return std::string(
        ParseRequestJson(RequestBodyText(bytes, codePage, storage)).Find("data")->text());
}

// The scan starts past the byte order mark. Only bodies without a mark are decoded from the code
// page; with a mark, the bytes are read as UTF-8. The marker string makes the comparison fail when
// the scanner is not sure or the first member is no string.
std::string SpooledData(const SpooledBody& body, const CodePage& codePage, std::size_t piece) {
    const TextBom bom = DetectBom(body.Read(0, 4));
    const std::optional<JsonMemberSpans> spans =
        FindSpooledMemberSpans(body, "data", BomLength(bom));
    if (!spans || spans->strings.empty())
        return "(not found)";
    std::string text;
    ReadSpanText(
        body, spans->strings.front(), bom == TextBom::None, codePage,
        [&text](std::string_view part) { text.append(part); }, piece);
    return text;
}

// The characters go inside the "data" string, with members before and after it, so a span never
// touches the ends of the body.
std::string TblBody(std::string_view characters, bool utf8Mark) {
    return std::string(utf8Mark ? "\xEF\xBB\xBF" : "") + R"({"cmd":"tbl","data":")" +
           std::string(characters) + R"(","count":"1"})";
}

// Read in pieces cut anywhere (inside an escape, between the two escapes
// of a surrogate pair, inside a CR LF or a replaced character), in UTF-8 or
// in the ANSI code page, the text is the one the reader gives for the whole
// body.
TEST(JsonMemberSpan, ReadsTheTextInPiecesAsTheReaderDoes) {
    // The cases cover raw CR LF, every simple escape, lone and paired surrogates, bare CRs, and
    // bytes that are not valid UTF-8. Those bytes decode differently with and without the mark.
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
    // Without the mark the body goes through the code page; with the mark it is read as UTF-8.
    for (const bool mark : {false, true}) {
        for (const std::string& characters : cases) {
            const std::string bytes = TblBody(characters, mark);
            SpooledBody body("");
            body.Append(bytes);
            const std::string expected = WholeBodyData(bytes, codePage);
            // The small sizes cut the text at many offsets, and 1 << 20 reads it as a single
            // piece.
            for (const std::size_t piece : {1, 2, 3, 5, 6, 7, 11, 13, 1 << 20})
                EXPECT_EQ(SpooledData(body, codePage, piece), expected)
                    << characters << " / " << mark << " / " << piece;
        }
    }

    // The same for texts put together at random.
    const std::vector<std::string> parts = {
        "a",       ";",       "\\\"",    "\\\\",    "\\n",     "\\r",  "\r",   "\n",       "\r\n",
        "\\u0041", "\\u00e9", "\\uD83D", "\\uDE00", "\\uD800", "\xC2", "\x8D", "\xC3\x85", "\xE8"};
    // The parts split escapes, surrogate halves and CR LF pairs, so random joins and piece sizes
    // from 1 to 9 cut them anywhere.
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

// Bytes fed in pieces cut anywhere (inside a character, between the
// units of a surrogate pair) decode to the whole text's characters.
TEST(BodyDecoder, PiecesDecodeAsTheWholeText) {
    // The cases cover a UTF-16 surrogate pair split across pieces, lone surrogates, an odd
    // trailing byte, a high surrogate at the very end, multi-byte Shift_JIS characters, and UTF-8
    // cut off mid-character.
    const struct {
        std::string name;
        TextBom bom;
        std::string codePage;
        std::string bytes;
    } cases[] = {
        {"UTF-16LE", TextBom::Utf16LE, "windows-1250",
         std::string("a\0\x0D\x01\x3D\xD8\x00\xDE\x3D\xD8x\0\x00\xDEy", 15)},
        {"UTF-16BE, odd last byte", TextBom::Utf16BE, "windows-1250",
         std::string("\0a\xD8\x3D\xDE\x00\xD8\x3D\xD8\x3D\0", 11)},
        {"UTF-16LE, high surrogate last", TextBom::Utf16LE, "windows-1250",
         std::string("a\0\x3D\xD8", 4)},
        {"single-byte code page", TextBom::None, "windows-1250", "a\xE8\x8A\x81\xFF"},
        {"Shift_JIS", TextBom::None, "Shift_JIS", "a\x95\x5C\x82\xA0\\\x82\x95"},
        {"UTF-8", TextBom::Utf8, "windows-1250", "a\xC4\x8D\xE2"},
    };
    for (const auto& c : cases) {
        const CodePage codePage(c.codePage);
        // The expected text is the one-shot decode of all the bytes with the same mark and code
        // page.
        const std::string expected = codePage.DecodeBody(c.bom, std::string_view(c.bytes));
        for (const std::size_t piece : {1, 2, 3, 5, 100}) {
            SCOPED_TRACE(c.name + " / " + std::to_string(piece));
            BodyDecoder decoder(c.bom, codePage);
            std::string text;
            for (std::size_t at = 0; at < c.bytes.size(); at += piece)
                decoder.Feed(std::string_view(c.bytes).substr(at, piece), text);
            // `Finish` must deal with bytes still held, such as an odd last byte or a trailing
            // high surrogate, just as the whole decode does.
            decoder.Finish(text);
            EXPECT_EQ(text, expected);
        }
    }
}

// This writes a mark and then each UTF-16 unit in the chosen byte order. U+00E9 becomes E9 00 in
// little-endian and 00 E9 in big-endian.
std::string Utf16(std::string_view utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : Utf8ToUtf16(utf8)) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

// Every spelling of a request that the reader takes from the whole body
// gives, split from the spooled body and its "data" read in pieces, the
// same members and the same "data" text.
TEST(SplitSpooledData, EverySpellingReadsAsTheWholeBody) {
    // The rows mix raw UTF-8, quote and backslash escapes, escaped CR LF, an escaped surrogate
    // pair, a raw LF and a raw CR LF, so every step of the reader touches the "data" text.
    const std::string rows = "1;\xC4\x8D\\\"x\\\"\\r\\n2;\\u00e9\\ud83d\\ude00\n3;\xE2\x82\xAC\r\n";
    const auto body = [](std::string_view data, std::string_view more = {}) {
        return R"({"cmd":"tbl","filename":"a.csv",)" + std::string(data) + std::string(more) +
               R"(,"count":"3"})";
    };
    const std::string plain = body(R"("data":")" + rows + "\"");
    const struct {
        std::string name;
        std::string bytes;
        // Cases that name no code page use windows-1250.
        std::string codePage = "windows-1250";
    } cases[] = {
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + plain},
        {"code page bytes", body("\"data\":\"1;\xE8\x8A\\n2;\xFF\r\"")},
        {"escaped name", "\xEF\xBB\xBF" + body(R"("\u0064\u0061ta":")" + rows + "\"")},
        {"escaped name besides a near one", body(R"("dat\u0161":"no","d\u0061ta":"1;a")")},
        {"twice, the first counts",
         "\xEF\xBB\xBF" + body(R"("data":")" + rows + "\"", R"(,"data":"0;not this")")},
        {"twice, the second long", body(R"("data":"1;a")", R"(,"data":")" + rows + "\"")},
        {"a number first", body(R"("data":12)", R"(,"data":")" + rows + "\"")},
        {"UTF-16LE", Utf16(plain, false)},
        {"UTF-16BE, escaped name",
         Utf16(body(R"("\u0064ata":")" + rows + "\"", R"(,"data":"x")"), true)},
        {"Shift_JIS", body("\"data\":\"1;\x95\x5C\x82\xA0\\n2;a\"", ",\"x\":\"\x95\x5C\""),
         "Shift_JIS"},
        {"malformed UTF-8", "\xEF\xBB\xBF" + body("\"data\":\"\x80\x80\xBF\r\n\xC3\x80\x80\xE2\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CodePage codePage(c.codePage);
        std::string storage;
        // This is the reference: the whole body through the normal request path.
        const JsonValue whole = ParseRequestJson(RequestBodyText(c.bytes, codePage, storage));
        auto spooled = std::make_shared<SpooledBody>("");
        spooled->Append(c.bytes);
        const std::optional<SpooledDataRequest> split =
            SplitSpooledData(spooled, codePage, "", [](const JsonValue&) { return true; });
        ASSERT_TRUE(split.has_value());
        // Every member other than "data" must come through the split parse with the value the
        // whole body gives.
        for (const JsonMember member : split->request.members()) {
            if (member.name != "data") {
                EXPECT_EQ(member.value.ToJson(), whole.Find(member.name)->ToJson());
            }
        }
        const JsonValue* data = whole.Find("data");
        // A span is given exactly when the reader's first "data" member is a string. A number
        // first leaves its value in `request` instead.
        ASSERT_EQ(split->data.has_value(), data->IsString());
        if (!split->data) {
            EXPECT_EQ(split->request.Find("data")->ToJson(), data->ToJson());
            continue;
        }
        // A non-empty expected text keeps an empty read from passing by accident.
        EXPECT_FALSE(data->text().empty());
        // Piece sizes of 1, 7 and 1 << 20 cut the text in three different ways.
        for (const std::size_t piece : {1, 7, 1 << 20}) {
            std::string text;
            ReadSpanText(
                *split->body, *split->data, split->decodeFromCodePage, codePage,
                [&text](std::string_view part) { text.append(part); }, piece);
            EXPECT_EQ(text, data->text()) << piece;
        }
    }

    // What the reader refuses is left to the whole body.
    for (const std::string& bytes :
         {std::string(R"({"cmd":"tbl","data":"a\x"})"), std::string(R"({"cmd":"tbl","data":"a")"),
          std::string(R"({"cmd":"tbl"})"), std::string("[1]")}) {
        auto spooled = std::make_shared<SpooledBody>("");
        spooled->Append(bytes);
        EXPECT_FALSE(
            SplitSpooledData(spooled, CodePage(), "", [](const JsonValue&) { return true; })
                .has_value())
            << bytes;
    }
}

} // namespace
} // namespace ferro
