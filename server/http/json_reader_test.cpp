/*
 * Tests of ParseJson and the two member readers: each case parses a literal text and checks the
 * kind, member order, text read back or error offset it yields. Values are read back both as text
 * (MemberText, AsText) and as compact JSON (ToJson), so one case covers parsing and writing
 * together. Limits are passed per call through JsonReaderLimits, and the defaults apply when none
 * are given.
 */
#include "server/http/json_reader.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

// The number keeps its source spelling "-0.50e+3", while arrays and objects read as compact JSON:
// the blanks are dropped, and "a\/b" is decoded to "a/b" and written back without the backslash.
TEST(JsonReader, EveryValueReadsAsText) {
    JsonValue v = ParseJson(R"( {"s":"x\"y","n":12,"f":-0.50e+3,"t":true,"no":false,"z":null,)"
                            R"("a":[1, "two",{}],"o":{"k" : [ ] , "q":"a\/b"}} )");
    ASSERT_TRUE(v.IsObject());
    const std::pair<const char*, const char*> cases[] = {
        {"s", "x\"y"},   {"n", "12"},   {"f", "-0.50e+3"},        {"t", "true"},
        {"no", "false"}, {"z", "null"}, {"a", R"([1,"two",{}])"}, {"o", R"({"k":[],"q":"a/b"})"},
    };
    // The member name is streamed into the failure message so that a failing case names its
    // member.
    for (const auto& [name, text] : cases)
        EXPECT_EQ(MemberText(v, name), text) << name;
    EXPECT_EQ(v.members().size(), 8u);
    EXPECT_EQ(v.Find("a")->elements().size(), 3u);
}

TEST(JsonReader, FirstOfEqualNamesCountsAndNamesAreCaseSensitive) {
    // Three members, two of them named "cmd"; Find takes the first, and ToJson keeps all three in
    // the order received.
    JsonValue v = ParseJson(R"({"cmd":"ping","Cmd":"x","cmd":"other"})");
    EXPECT_EQ(MemberText(v, "cmd"), "ping");
    EXPECT_EQ(MemberText(v, "Cmd"), "x");
    EXPECT_EQ(v.Find("CMD"), nullptr);
    EXPECT_EQ(v.members().size(), 3u);
    EXPECT_EQ(v.ToJson(), R"({"cmd":"ping","Cmd":"x","cmd":"other"})");
}

TEST(JsonReader, MissingMemberNamesIt) {
    JsonValue v = ParseJson(R"({"cmd":"getapp"})");
    std::string text = "unchanged";
    // A false result must leave the caller's text as it was, so "unchanged" is checked afterwards.
    EXPECT_FALSE(FindMemberText(v, "appid", text));
    EXPECT_EQ(text, "unchanged");
    try {
        MemberText(v, "appid");
        FAIL() << "no exception";
    } catch (const EJsonMissingMember& e) {
        EXPECT_EQ(e.name(), "appid");
        // The message quotes the missing name.
        EXPECT_NE(std::string(e.what()).find("\"appid\""), std::string::npos);
    }
    // Members of a value that is not an object are never found.
    EXPECT_THROW(MemberText(ParseJson("[1]"), "0"), EJsonMissingMember);
}

TEST(JsonReader, RawControlCharactersInsideStringsAreKept) {
    // Terminals send Base64 with raw line breaks inside the string.
    JsonValue v = ParseJson("{\"data\":\"QUJD\r\nREVG\r\n\x01\tend\"}\r\n");
    EXPECT_EQ(MemberText(v, "data"), "QUJD\r\nREVG\r\n\x01\tend");
    // Read back as JSON text they are escaped properly.
    EXPECT_EQ(v.ToJson(), R"({"data":"QUJD\r\nREVG\r\n\u0001\tend"})");
}

TEST(JsonReader, Escapes) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"}, // surrogate pair
        {R"("\ud83dx")", "\xef\xbf\xbdx"},         // lone high
        {R"("\ude00")", "\xef\xbf\xbd"},           // lone low
        {R"("\ud83d\u0041")", "\xef\xbf\xbd"
                              "A"}, // high + non-low
        {R"("\u0000")", std::string(1, '\0')},
        {"\"\xc5\xa4 \xe2\x82\xac\"", "\xc5\xa4 \xe2\x82\xac"}, // UTF-8 passes
    };
    for (const auto& [json, text] : cases) {
        SCOPED_TRACE(json);
        JsonValue v = ParseJson(json);
        EXPECT_EQ(v.kind(), JsonValue::Kind::String);
        EXPECT_EQ(v.AsText(), text);
    }
}

TEST(JsonReader, NonJsonTextIsRefusedWithItsPosition) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0},
        {"   ", 3},
        {"{", 1},
        {R"({"a":1,})", 7},
        {R"({"a" 1})", 5},
        {R"({a:1})", 1},
        {"[1,2", 4},
        {"[1 2]", 3},
        {R"({"a":1} x)", 8},
        {R"({"a":1}{})", 7},
        {R"("abc)", 4},
        {R"("a\x")", 3},
        {R"("\u12G4")", 5},
        {"01", 1},
        {"-", 1},
        {"1.", 2},
        {"1e", 2},
        {"tru", 0},
        {"nulls", 4},
        {"'a'", 0},
    };
    for (const auto& [text, offset] : cases) {
        SCOPED_TRACE(text);
        try {
            ParseJson(text);
            ADD_FAILURE() << "accepted";
        } catch (const EJsonLimitError&) {
            ADD_FAILURE() << "limit error";
        } catch (const EJsonParseError& e) {
            EXPECT_EQ(e.offset(), offset) << e.what();
        }
    }
}

TEST(JsonReader, ScalarsAndArraysAtTopLevel) {
    EXPECT_EQ(ParseJson(" 12 ").kind(), JsonValue::Kind::Number);
    EXPECT_EQ(ParseJson("\"x\"").AsText(), "x");
    EXPECT_TRUE(ParseJson("[]").IsArray());
    EXPECT_FALSE(ParseJson("[]").IsObject());
}

// With maxDepth 3, object, array, object is allowed, but one more array makes four levels. "[[[["
// hits the limit at its fourth bracket, before the missing closers are noticed.
TEST(JsonReader, DepthAndSizeLimits) {
    JsonReaderLimits limits;
    limits.maxDepth = 3;
    EXPECT_NO_THROW(ParseJson(R"({"a":[{"b":1}]})", limits));
    EXPECT_THROW(ParseJson(R"({"a":[{"b":[]}]})", limits), EJsonLimitError);
    EXPECT_THROW(ParseJson("[[[[", limits), EJsonLimitError);

    // The default depth limit keeps a hostile nesting from exhausting the stack.
    std::string deep(100000, '[');
    try {
        ParseJson(deep);
        FAIL() << "accepted";
    } catch (const EJsonLimitError& e) {
        // The limit message names the default depth, 64.
        EXPECT_NE(std::string(e.what()).find("64"), std::string::npos);
    }
    // Exactly 64 levels still passes, so the limit is inclusive.
    std::string ok64 = std::string(64, '[') + std::string(64, ']');
    EXPECT_NO_THROW(ParseJson(ok64));

    limits.maxSize = 10;
    // The text {"a":"bc"} is exactly 10 bytes and passes, while 11 bytes are refused, so maxSize
    // is inclusive too.
    EXPECT_NO_THROW(ParseJson(R"({"a":"bc"})", limits));
    try {
        ParseJson(R"({"a":"bcd"})", limits);
        FAIL() << "accepted";
    } catch (const EJsonLimitError& e) {
        EXPECT_NE(std::string(e.what()).find("limit of 10 bytes"), std::string::npos);
    }
}

TEST(JsonReader, LargeStringIsReadWhole) {
    std::string data;
    // 2597 of the 200000 steps add "\r\n" and the rest add "QUJD", giving 794806 bytes, well under
    // the default size limit.
    for (int i = 0; i < 200000; ++i)
        data += (i % 77 == 76) ? "\r\n" : "QUJD";
    JsonValue v = ParseJson(R"({"cmd":"putimg","data":")" + data + "\"}");
    EXPECT_EQ(MemberText(v, "data"), data);
}

// Values handed out by a parsed text belong to it; copies stand alone.
TEST(JsonReader, CopiesOfValuesAreIndependent) {
    std::vector<JsonValue> kept;
    JsonValue inner;
    {
        // The copies are taken inside the block, so they must outlive v, the value they came from.
        JsonValue v = ParseJson(R"({"t":[{"a":"x\ny","b":[1,{"c":null}]},2],"n":-1.5})");
        kept.push_back(*v.Find("t"));
        inner = v.Find("t")->elements()[0];
        kept.push_back(v);
    }
    EXPECT_EQ(kept[0].ToJson(), R"([{"a":"x\ny","b":[1,{"c":null}]},2])");
    EXPECT_EQ(inner.Find("a")->text(), "x\ny");
    EXPECT_EQ(inner.Find("b")->elements().at(1).ToJson(), R"({"c":null})");
    // "b" has two elements, so at(2) throws.
    EXPECT_THROW(inner.Find("b")->elements().at(2), std::out_of_range);
    EXPECT_EQ(MemberText(kept[1], "n"), "-1.5");
    // Moving out of kept[1] carries both members over.
    JsonValue moved = std::move(kept[1]);
    EXPECT_EQ(moved.members().size(), 2u);
    EXPECT_EQ(JsonValue().kind(), JsonValue::Kind::Null);
}

} // namespace
} // namespace ferro
