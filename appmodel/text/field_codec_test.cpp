/*
 * Checks the field codec against fixed examples: the exact text of each writer, line breaks
 * removed by SectionLine, the decoders over one shared list of entries, the two list splitters and
 * the strict integer parser. The table-driven cases print their code or text on failure, so a
 * failing row can be told apart.
 */
#include "appmodel/text/field_codec.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;

TEST(FieldCodec, Encoders) {
    EXPECT_EQ(WriteBool("$0131", true), "$01311");
    EXPECT_EQ(WriteBool("$0131", false), "$01310");
    EXPECT_EQ(WriteInteger("$0003", -42), "$0003-42");
    EXPECT_EQ(WriteInteger("$0003", 0), "$00030");
    // -65536 is the value the ARGB writer gives for clRed; AsColor turns it back into clRed
    // further down.
    EXPECT_EQ(WriteColor("$0010", clRed), "$0010-65536");
    EXPECT_EQ(WriteString("$0004", "a|b"), "$0004a|b"); // raw, not escaped
    EXPECT_EQ(WriteActionId("Files 3"), "Files 3|");
}

TEST(FieldCodec, SectionLineHasNoLineBreak) {
    // CR LF, a lone LF and a lone CR each become exactly one blank, so "a\r\nb" gives "a b", not
    // "a  b".
    EXPECT_EQ(SectionLine("A|Label 1|$0004a\r\nb|$0005c\nd|$0006e\rf|"),
              "A|Label 1|$0004a b|$0005c d|$0006e f|");
    // A "|" inside a value is not escaped, so the line now holds more fields than values.
    EXPECT_EQ(SectionLine("x|$0004a|b"), "x|$0004a|b"); // a "|" stays
    EXPECT_EQ(SectionLine(""), "");
    EXPECT_EQ(SectionLine("\n"), " ");
    EXPECT_EQ(SectionLine("ab\r"), "ab ");
}

TEST(FieldCodec, Decoders) {
    // The entries are chosen to collide. "$0003" matches both "$00031" and "$0003x" and only the
    // first is found. "$0010 7" starts with a blank, and "$0011" and "$0012" sit on and just past
    // the 32-bit limits.
    const Lines props = {"Name",    "Files 1",          "$0001abc",       "$0002",
                         "$00031",  "$0003x",           "$00042",         "$0005x",
                         "$0006-1", "$0007255",         "$0008-65536",    "$00090",
                         "$0010 7", "$0011-2147483648", "$00122147483648"};
    // AsString: the first entry with the code, the rest of it.
    EXPECT_EQ(AsString("$0001", props), "abc");
    EXPECT_EQ(AsString("$0002", props), "");
    EXPECT_EQ(AsString("$0003", props), "1");
    EXPECT_EQ(AsString("$9999", props), "");
    // Prefix matching works for any text: "Files" finds "Files 1" and gives " 1".
    EXPECT_EQ(AsString("Files", props), " 1");

    const struct {
        const char* code;
        bool def;
        bool expected;
    } booleans[] = {{"$0003", false, true}, {"$0001", true, false},  {"$0002", true, false},
                    {"$9999", true, true},  {"$9999", false, false}, {"$00", false, false}};
    for (const auto& c : booleans)
        EXPECT_EQ(AsBoolean(c.code, props, c.def), c.expected) << c.code;

    const struct {
        const char* code;
        std::int32_t def;
        std::int32_t expected;
    } integers[] = {{"$0004", 0, 2},  {"$9999", 7, 7},       {"$0005", 7, 7},
                    {"$0006", 0, -1}, {"$0010", 5, 5},       {"$0011", 0, INT32_MIN},
                    {"$0012", 3, 3},  {"$0008", -1, -65536}, {"$9999", -1, -1}};
    for (const auto& c : integers)
        EXPECT_EQ(AsInteger(c.code, props, c.def), c.expected) << c.code;
    // With the default -1 a malformed value fails the read.
    for (const char* code : {"$0005", "$0010", "$0012", "$0002"})
        EXPECT_THROW(AsInteger(code, props, -1), EConvertError) << code;
    try {
        AsInteger("$0005", props, -1);
    } catch (const EConvertError& e) {
        // The message quotes the value "x", not the code "$0005".
        EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
    }

    const struct {
        const char* code;
        std::int32_t expected;
    } enums[] = {{"$0004", 2}, {"$9999", 0}, {"$0006", 0}, {"$0007", 0}, {"$0009", 0}};
    for (const auto& c : enums)
        EXPECT_EQ(AsEnum(c.code, props), c.expected) << c.code;
    EXPECT_THROW(AsEnum("$0005", props), EConvertError);

    EXPECT_EQ(AsColor("$0008", props), clRed);
    EXPECT_EQ(AsColor("$9999", props), clBlack);
    EXPECT_THROW(AsColor("$0005", props), EConvertError);
}

TEST(FieldCodec, GetList) {
    const struct {
        const char* text;
        Lines entries;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a;;b", {"a", "", "b"}},
        {"a;b;", {"a", "b", ""}},
        {";", {"", ""}},
        {"\"x;y\";z", {"x;y", "z"}},
        {"\"say \"\"hi\"\"\";2", {"say \"hi\"", "2"}},
        {"\"open;end", {"open;end"}},
        {"\"q\"rest;n", {"qrest", "n"}},
        {"a\"b;c", {"a\"b", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetList(c.text, ';'), c.entries) << c.text;
    // The character 0 splits lines.
    EXPECT_EQ(GetList("one\r\ntwo\nthree\r", '\0'), (Lines{"one", "two", "three"}));
}

TEST(FieldCodec, ListItemsAndFields) {
    const Lines list = {"a", "b"};
    EXPECT_EQ(getListItem(list, 1, "d"), "b");
    for (int bad : {2, 100, -1})
        EXPECT_EQ(getListItem(list, bad, "d"), "d") << bad;

    const struct {
        const char* line;
        Lines fields;
    } cases[] = {{"", {}},
                 {"a", {"a"}},
                 {"a||b|", {"a", "", "b"}},
                 {"|", {""}},
                 {"T1|On timer|$0001T1|", {"T1", "On timer", "$0001T1"}}};
    for (const auto& c : cases)
        EXPECT_EQ(SplitFields(c.line), c.fields) << c.line;
}

TEST(FieldCodec, StrictIntegers) {
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {{"0", 0},
                 {"-7", -7},
                 {"+7", 7},
                 {"2147483647", INT32_MAX},
                 {"-2147483648", INT32_MIN},
                 {"2147483648", {}},
                 {"", {}},
                 {"-", {}},
                 {"+-1", {}},
                 {" 1", {}},
                 {"1 ", {}},
                 {"0x10", {}},
                 {"$10", {}},
                 {"1e3", {}}};
    for (const auto& c : cases)
        EXPECT_EQ(TryStrToInt(c.text), c.value) << c.text;
}

} // namespace
} // namespace ferro
