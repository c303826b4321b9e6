/*
 * Tests TFormReader through StringsToComponent with the test registry. Text splits a string into
 * lines, Read collects every reported error while telling the reader to skip it, and Write
 * produces text for round trips. The cases cover the value forms each property kind takes and
 * errors that skip only their own property or block. They also cover finding and creating
 * children, the hook's choice between skip and raise, parser errors that leave objects untouched,
 * the depth and size limits, and text that comes back unchanged after reading and writing.
 */
#include "form_test_classes.h"
#include "shared/forms/form_text_reader.h"
#include "shared/forms/form_text_writer.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;
using namespace test;

// Splits at each '\n' with the same loop as SplitPath; an empty string gives one empty line and a
// trailing '\n' gives an empty last line.
Lines Text(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

// Reads text into root and returns the reported errors.
Lines Read(TComponent& root, const Lines& text) {
    Lines errors;
    // The handler records each message and returns true, so reading goes on and a test sees every
    // error of one text.
    StringsToComponent(root, text, TestRegistry(), [&](const std::string& message) {
        errors.push_back(message);
        return true;
    });
    return errors;
}

Lines Read(TComponent& root, const std::string& text) {
    return Read(root, Text(text));
}

Lines Write(const TComponent& c) {
    Lines lines;
    ComponentToStrings(c, lines);
    return lines;
}

// Each case is one property line inside a root block, and its check reads the result from the
// root's fields.
TEST(FormTextReader, ValueForms) {
    struct Case {
        std::string line;
        std::function<bool(const TTestRoot&)> check;
    };
    const std::string grin = "\xF0\x9F\x98\x80";
    const Case cases[] = {
        {"Title = 'a''b'", [](auto& r) { return r.Title == "a'b"; }},
        {"Title = 'ab'#13#10'cd'", [](auto& r) { return r.Title == "ab\r\ncd"; }},
        {"Title = #$41'b'#9", [](auto& r) { return r.Title == "Ab\t"; }},
        {"Title =\n    'x' +\n    'y' + #33", [](auto& r) { return r.Title == "xy!"; }},
        {"Title = #55357#56832", [&](auto& r) { return r.Title == grin; }},
        {"Title = #55357 +\n #56832", [&](auto& r) { return r.Title == grin; }},
        {"Title = 'Grüße " + grin + "'", [&](auto& r) { return r.Title == "Grüße " + grin; }},
        {"Title = #55357'x'", [](auto& r) { return r.Title == "\xEF\xBF\xBDx"; }},
        {"Title = ''", [](auto& r) { return r.Title.empty(); }},
        {"Width = -12", [](auto& r) { return r.Width == -12; }},
        {"Width = +7", [](auto& r) { return r.Width == 7; }},
        {"Width = $FF", [](auto& r) { return r.Width == 255; }},
        {"Width = $FFFFFFFF", [](auto& r) { return r.Width == -1; }},
        {"Width = -$10", [](auto& r) { return r.Width == -16; }},
        {"Width = -2147483648", [](auto& r) { return r.Width == INT32_MIN; }},
        {"Visible = false", [](auto& r) { return !r.Visible; }},
        {"Shape = SHSQUARE", [](auto& r) { return r.Shape == TShape::shSquare; }},
        {"Styles = [ fsItalic , fsBold ]",
         [](auto& r) {
             // The set equals the expected one although its elements came in another order in the
             // text.
             return r.Styles == TFontStyles{TFontStyle::fsBold, TFontStyle::fsItalic};
         }},
        {"Styles = []", [](auto& r) { return r.Styles == TFontStyles{}; }},
        {"Color = clRed", [](auto& r) { return r.Color == clRed; }},
        {"Color = clltgray", [](auto& r) { return r.Color == clSilver; }},
        {"Color = $00FF00FF", [](auto& r) { return r.Color == clFuchsia; }},
        {"Color = 16711935", [](auto& r) { return r.Color == clFuchsia; }},
        {"Color = -16777201", [](auto& r) { return r.Color == clBtnFace; }},
        {"Color = 4294967295", [](auto& r) { return r.Color == static_cast<TColor>(-1); }},
        {"OldColor = clNavy", [](auto& r) { return r.Color == clNavy; }},
        {"Scale = 1.5", [](auto& r) { return r.Scale == 1.5; }},
        {"Scale = 2", [](auto& r) { return r.Scale == 2; }},
        {"Scale = -0.25E-2", [](auto& r) { return r.Scale == -0.0025; }},
        {"Scale = 1e3", [](auto& r) { return r.Scale == 1000; }},
        {"Scale = 45000.5d", [](auto& r) { return r.Scale == 45000.5; }},
        {"Scale = 1.000000000000000000", [](auto& r) { return r.Scale == 1; }},
        {"Scale = -INF", [](auto& r) { return std::isinf(r.Scale) && r.Scale < 0; }},
        {"Scale = NAN", [](auto& r) { return std::isnan(r.Scale); }},
        {"Level = 255", [](auto& r) { return r.Level == 255; }},
        {"Big = -5000000000", [](auto& r) { return r.Big == -5000000000; }},
        {"Lines.Strings = (\n 'a'\n ''\n 'b'#9 +\n 'c')",
         [](auto& r) {
             // Strings joined with '+' form one element, and an empty string stays an element of
             // its own.
             return r.Lines == Lines{"a", "", "b\tc"};
         }},
        {"lines = ()", [](auto& r) { return r.Lines.empty(); }},
        {"Data = {\n 0aff\n 10 }",
         [](auto& r) {
             // Hex digits may run across lines, and each pair of digits is one byte.
             return r.Data == std::vector<std::uint8_t>{0x0A, 0xFF, 0x10};
         }},
        {"Data = {}", [](auto& r) { return r.Data.empty(); }},
        {"Font.Name = 'Arial'", [](auto& r) { return r.Font.Name == "Arial"; }},
        {"FONT.size = 12", [](auto& r) { return r.Font.Size == 12; }},
        {"Items = <\n item\n Caption = 'x'\n Separator = #9\n end\n item end>",
         [](auto& r) {
             return r.Items.Count() == 2 && r.Items.Items(0).Caption == "x" &&
                    r.Items.Items(0).Separator == u'\t' && r.Items.Items(1).Caption.empty();
         }},
        {"Items = <>", [](auto& r) { return r.Items.Count() == 0; }},
        {"Hidden = 5", [](auto& r) { return r.Hidden == 5; }},
        {"Tag = 3", [](auto& r) { return r.Tag() == 3; }},
    };
    for (const Case& c : cases) {
        TTestRoot root;
        // Every root starts with one item in Items, so the collection cases also show that the old
        // items are replaced.
        root.Items.Add().Caption = "before";
        Lines errors = Read(root, "object Root1: TTestRoot\n  " + c.line + "\nend");
        // The first error, if any, is shown with the failing line.
        EXPECT_TRUE(errors.empty()) << c.line << ": " << (errors.empty() ? "" : errors[0]);
        EXPECT_TRUE(c.check(root)) << c.line;
    }
}

TEST(FormTextReader, ReportsWhatItCannotApplyAndSetsTheRest) {
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {"Nope = 1", "Line 3: Error reading Root1.Nope: Property Nope does not exist"},
        {"Nope = <\n    item\n      A = 'x'\n      B = <item end>\n    end>",
         "Root1.Nope: Property Nope does not exist"},
        {"Nope.Strings = (\n 'a'\n 'b')", "Property Nope does not exist"},
        {"Font.Nope = 1", "Root1.Font.Nope: Property Nope does not exist"},
        {"Title.Sub = 1", "Property Sub does not exist"},
        {"Width = 'x'", "Root1.Width: Invalid property value"},
        {"Width = 3000000000", "3000000000 is not within the range of Width"},
        {"Level = 256", "256 is not within the range of Level (0 to 255)"},
        {"Level = -1", "-1 is not within the range of Level (0 to 255)"},
        {"Visible = 1", "Invalid property value"},
        {"Shape = shOval", "Invalid property value"},
        {"Styles = [fsBold, fsStrike]", "Invalid set element fsStrike"},
        {"Color = clPink", "Invalid colour clPink"},
        {"Color = 1.5", "Invalid property value"},
        {"Version = '2'", "Property Version is read-only"},
        {"Font = 'x'", "Invalid property value"},
        {"Items = 5", "Invalid property value"},
        {"Lines.Strings = ('a' 5)", "Invalid property value"},
        {"Title = ('a')", "Invalid property value"},
        {"Items = <item Caption = 5 end>", "Root1.Items[0].Caption: Invalid property value"},
        {"Items = <item Separator = 'ab' end>", "Root1.Items[0].Separator: Invalid property value"},
        {"Name = 'bad name'", "'bad name' is not a valid component name"},
    };
    for (const Case& c : cases) {
        TTestRoot root;
        // Width = 1 comes before the bad line and Title = 'after' after it, so each case shows the
        // error skips only its own property and reading goes on.
        Lines errors = Read(root, "object Root1: TTestRoot\n  Width = 1\n  " + c.line +
                                      "\n  Title = 'after'\nend");
        // Exactly one error per case: a skipped value with nested items or lists is dropped whole,
        // with no further messages from inside it.
        ASSERT_EQ(errors.size(), 1u) << c.line;
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << c.line << " gave " << errors[0];
        EXPECT_EQ(root.Width, 1) << c.line;
        EXPECT_EQ(root.Title, "after") << c.line;
    }
}

TEST(FormTextReader, SkipsAnUnknownClassWithEverythingInsideIt) {
    TTestRoot root;
    Lines errors = Read(root, "object Root1: TTestRoot\n"
                              "  Title = 'x'\n"
                              "  object A: TUnknown\n"
                              "    Foo = <\n"
                              "      item\n"
                              "      end>\n"
                              "    object B: TTestChild\n"
                              "      Caption = 'inside'\n"
                              "    end\n"
                              "  end\n"
                              "  object C: TTestChild\n"
                              "    Caption = 'c'\n"
                              "  end\n"
                              "end");
    // Only the unknown class is reported; B inside it is neither created nor checked, and reading
    // resumes with C.
    EXPECT_EQ(errors, Lines{"Line 3: Error reading A: Class TUnknown not found"});
    ASSERT_EQ(root.ComponentCount(), 1);
    auto& c = dynamic_cast<TTestChild&>(root.Components(0));
    EXPECT_EQ(c.Name(), "C");
    EXPECT_EQ(c.Caption, "c");
    EXPECT_EQ(root.Title, "x");
}

TEST(FormTextReader, AChildThatItsParentCannotHoldIsLeftOut) {
    TTestRoot root;
    Lines errors = Read(root, "object Root1: TTestRoot\n"
                              "  object Box: TTestContainer\n"
                              "    object Stray: TTestOther\n"
                              "      Note = 'lost'\n"
                              "      object Deeper: TTestChild\n"
                              "      end\n"
                              "    end\n"
                              "    object Kept: TTestChild\n"
                              "      Caption = 'k'\n"
                              "    end\n"
                              "  end\n"
                              "end");
    // Stray's class is known but the container refuses it, so Stray, its Note and Deeper are all
    // left out while Kept is read.
    EXPECT_EQ(
        errors,
        Lines{"Line 3: Error reading Stray: Class TTestOther cannot be placed in TTestContainer"});
    ASSERT_EQ(root.ComponentCount(), 1);
    auto& box = dynamic_cast<TTestContainer&>(root.Components(0));
    ASSERT_EQ(box.Count(), 1);
    EXPECT_EQ(box.Child(0).Caption, "k");
    // Deeper did not end up in the container's components either, as its block was skipped with
    // Stray.
    EXPECT_EQ(box.ComponentCount(), 0);
}

TEST(FormTextReader, FindsExistingChildrenByName) {
    TTestRoot root;
    root.SetName("Old");
    root.Width = 5;
    TTestChild& existing = root.InsertComponent(std::make_unique<TTestChild>());
    existing.SetName("Existing");
    existing.Value = 1;
    // EXISTING finds the existing child despite its case; the second Existing names another class
    // and is reported; Added is created, and added then finds that new child and sets its Value.
    Lines errors = Read(root, "object New: TTestRoot\n"
                              "  object EXISTING: TTestChild\n"
                              "    Caption = 'n'\n"
                              "  end\n"
                              "  object Existing: TTestOther\n"
                              "  end\n"
                              "  object Added: TTestChild\n"
                              "  end\n"
                              "  object added: TTestChild\n"
                              "    Value = 2\n"
                              "  end\n"
                              "end");
    EXPECT_EQ(errors,
              Lines{"Line 5: Error reading Existing: Component Existing is a TTestChild, not a "
                    "TTestOther"});
    // The root takes the name from the object line in place of Old.
    EXPECT_EQ(root.Name(), "New");
    EXPECT_EQ(root.Width, 5); // not in the text: kept
    // Only Existing and Added: the block for added did not create a third child.
    ASSERT_EQ(root.ComponentCount(), 2);
    EXPECT_EQ(existing.Caption, "n");
    // The EXISTING block sets no Value, so the existing child keeps 1.
    EXPECT_EQ(existing.Value, 1);
    auto& added = dynamic_cast<TTestChild&>(root.Components(1));
    EXPECT_EQ(added.Name(), "Added");
    EXPECT_EQ(added.Value, 2);
}

TEST(FormTextReader, TheErrorHookDecidesBetweenSkipAndRaise) {
    const std::string text = "object Root1: TTestRoot\n  Nope = 1\n  Title = 'x'\nend";
    TTestRoot root;
    // A handler that answers false turns the first error into EReadError carrying the full
    // message.
    try {
        StringsToComponent(root, Text(text), TestRegistry(),
                           [](const std::string&) { return false; });
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Line 2: Error reading Root1.Nope: Property Nope does not exist");
    }
    // Title follows Nope in the text, so the raise stops reading before Title is set.
    EXPECT_EQ(root.Title, "");

    TTestRoot quiet; // without a handler every error is skipped
    // StringsToComponent still returns true after skipped errors.
    EXPECT_TRUE(StringsToComponent(quiet, Text(text), TestRegistry()));
    EXPECT_EQ(quiet.Title, "x");
}

TEST(FormTextReader, MalformedTextFailsBeforeAnythingIsApplied) {
    struct Case {
        std::string text;
        std::string error;
    };
    // head sets Title before each faulty part, so an empty Title afterwards shows the parse failed
    // before anything was applied.
    const std::string head = "object A: TTestRoot\n  Title = 'changed'\n";
    const Case cases[] = {
        {"", "Line 1: 'object' expected but end of text found"},
        {"thing A: TTestRoot\nend", "Line 1: 'object' expected"},
        {"object : TTestRoot\nend", "component name or class name expected"},
        {"object A: TTestRoot [x]\nend", "index expected"},
        {head, "Line 3: 'end' of the object on line 1 expected but end of text found"},
        {head + "  object B: TTestChild\nend", "Line 4: 'end' of the object on line 1 expected"},
        {head + "end\nend", "Line 4: text after the end of the root object"},
        {head + "  Title = 'abc\nend", "Line 3: unterminated string"},
        {head + "  Title = 'a' +\nend", "text expected after '+'"},
        {head + "  Title = #\nend", "character code expected after '#'"},
        {head + "  Title = #70000\nend", "character code out of range"},
        {head + "  Width 5\nend", "Line 3: '=' expected"},
        // "end" reads as an identifier value here.
        {head + "  Width =\nend", "Line 4: 'end' of the object on line 1 expected"},
        {head + "  Width = 12abc\nend", "invalid number"},
        {head + "  Width = 1.2.3\nend", "invalid number"},
        {head + "  Width = -\nend", "invalid number"},
        {head + "  Width = $\nend", "invalid number"},
        {head + "  Width = 99999999999999999999\nend", "number out of range"},
        {head + "  Scale = 1e999\nend", "number out of range"},
        {head + "  Width = ?\nend", "Line 3: invalid property value"},
        {head + "  Data = {ABC}\nend", "odd number of hexadecimal digits"},
        {head + "  Data = {XY}\nend", "invalid binary data"},
        {head + "  Data = {AB\nend", "invalid binary data"},
        {head + "  Lines.Strings = (\n 'a'\nend", "')' expected but end of text found"},
        {head + "  Items = <\n item\n end\nend", "'item' or '>' expected"},
        {head + "  Items = <\n item\n Caption = 'x'\n", "'end' of the item on line 4 expected"},
        {head + "  Styles = [a b]\nend", "',' or ']' expected"},
        {head + "  Styles = [a,]\nend", "set element expected"},
        {head + "  object B: TTestChild\n  end\n  Title = 'x'\nend",
         "properties come before nested objects"},
        {head + std::string("  Title = 'a'\0\nend", 17), "invalid character #0"},
    };
    for (const Case& c : cases) {
        TTestRoot root;
        try {
            Read(root, c.text);
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const EParserError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                << c.text << " gave " << e.what();
        }
        // Nothing was applied: not even the name from the object line was set.
        EXPECT_EQ(root.Title, "") << c.text;
        EXPECT_EQ(root.Name(), "") << c.text;
    }
}

TEST(FormTextReader, DepthAndSizeLimits) {
    TTestRoot root;
    // A hundred nested parentheses exceed the depth limit just as seventy nested objects do.
    std::string lists =
        "object A: TTestRoot\n  Lines = " + std::string(100, '(') + std::string(100, ')') + "\nend";
    std::string objects;
    for (int i = 0; i < 70; ++i)
        objects += "object B: TTestChild\n";
    for (int i = 0; i < 70; ++i)
        objects += "end\n";
    for (const std::string& text : {lists, objects}) {
        try {
            Read(root, text);
            ADD_FAILURE() << "no error";
        } catch (const EParserError& e) {
            EXPECT_NE(std::string(e.what()).find("nesting deeper than 64 levels"),
                      std::string::npos)
                << e.what();
        }
    }
    // 63 levels of objects are fine.
    std::string deep;
    for (int i = 0; i < 63; ++i)
        deep += "object B: TTestChild\n";
    for (int i = 0; i < 63; ++i)
        deep += "end\n";
    EXPECT_NO_THROW(Read(root, deep));

    // With a 100-byte limit the short text counts 20 bytes for its first line and 4 for "end"; the
    // second text reaches 121 after its line of spaces and fails before parsing.
    TFormReader reader(TestRegistry(), {}, FormTextLimits{100, 64});
    EXPECT_NO_THROW(reader.ReadRootComponent(root, Text("object A: TTestRoot\nend")));
    try {
        reader.ReadRootComponent(root, Lines{"object A: TTestRoot", std::string(100, ' '), "end"});
        FAIL();
    } catch (const EParserError& e) {
        // The size error has its own message, without a line prefix.
        EXPECT_STREQ(e.what(), "The text is larger than 100 bytes");
    }
}

TEST(FormTextReader, OtherOpenersMarksAndLineEnds) {
    TTestRoot root;
    // The text opens with a leading mark before 'inherited', uses 'inline' with an index after the
    // class, CRLF line ends and keywords in upper case; all of it reads without errors.
    Lines errors = Read(root, "\xEF\xBB\xBFinherited Root1: TTestRoot\r\n"
                              "  Title = 'x'\r\n"
                              "  inline B: TTestChild [1]\r\n"
                              "    Caption = 'b'\r\n"
                              "  END\r\n"
                              "  OBJECT TTestChild\r\n"
                              "  end\r\n"
                              "end\r\n");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(root.Name(), "Root1");
    EXPECT_EQ(root.Title, "x");
    ASSERT_EQ(root.ComponentCount(), 2);
    EXPECT_EQ(dynamic_cast<TTestChild&>(root.Components(0)).Caption, "b");
    // An OBJECT line with only a class gives a child without a name.
    EXPECT_EQ(root.Components(1).Name(), "");
}

TEST(FormTextReader, PropertiesNamedLikeKeywords) {
    // "end", "object" and "item" are keywords only where no "=" or "." follows.
    class TWords : public PublishedClass<TWords, TComponent> {
    public:
        // A local class whose published properties are named End, Object and Item.
        static ClassDecl Published() {
            return {"TWords",
                    {Prop("End", &TWords::End), Prop("Object", &TWords::Object),
                     Prop("Item", &TWords::Item)}};
        }
        int End = 0;
        int Object = 0;
        CollectionOf<TTestItem> Item;
    };
    TWords words;
    Lines errors = Read(words, "object W: TWords\n  End = 1\n  Object = 2\n"
                               "  Item = <item Caption = 'end' end>\nend");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(words.End, 1);
    EXPECT_EQ(words.Object, 2);
    ASSERT_EQ(words.Item.Count(), 1);
    // The string value 'end' stays text inside the item.
    EXPECT_EQ(words.Item.Items(0).Caption, "end");
}

// Compares the fields one by one and the children by class and name only; Hidden is not compared.
void ExpectSameRoot(const TTestRoot& a, const TTestRoot& b) {
    EXPECT_EQ(a.Name(), b.Name());
    EXPECT_EQ(a.Tag(), b.Tag());
    EXPECT_EQ(a.Title, b.Title);
    EXPECT_EQ(a.Width, b.Width);
    EXPECT_EQ(a.Height, b.Height);
    EXPECT_EQ(a.Visible, b.Visible);
    EXPECT_EQ(a.Shape, b.Shape);
    EXPECT_EQ(a.Styles, b.Styles);
    EXPECT_EQ(a.Color, b.Color);
    EXPECT_EQ(a.Scale, b.Scale);
    EXPECT_EQ(a.Started, b.Started);
    EXPECT_EQ(a.Level, b.Level);
    EXPECT_EQ(a.Big, b.Big);
    EXPECT_EQ(a.Lines, b.Lines);
    EXPECT_EQ(a.Data, b.Data);
    EXPECT_EQ(a.Font.Name, b.Font.Name);
    EXPECT_EQ(a.Font.Size, b.Font.Size);
    EXPECT_EQ(a.Font.Color, b.Font.Color);
    EXPECT_EQ(a.Font.Style, b.Font.Style);
    EXPECT_EQ(a.Mode, b.Mode);
    ASSERT_EQ(a.Items.Count(), b.Items.Count());
    for (int i = 0; i < a.Items.Count(); ++i) {
        const TTestItem& x = a.Items.Items(i);
        const TTestItem& y = b.Items.Items(i);
        EXPECT_EQ(x.Caption, y.Caption);
        EXPECT_EQ(x.Enabled, y.Enabled);
        EXPECT_EQ(x.Count, y.Count);
        EXPECT_EQ(x.Shape, y.Shape);
        EXPECT_EQ(x.Separator, y.Separator);
        EXPECT_EQ(x.Ratio, y.Ratio);
    }
    ASSERT_EQ(a.ComponentCount(), b.ComponentCount());
    for (int i = 0; i < a.ComponentCount(); ++i) {
        EXPECT_EQ(a.Components(i).ClassName(), b.Components(i).ClassName());
        EXPECT_EQ(a.Components(i).Name(), b.Components(i).Name());
    }
}

TEST(FormTextReader, RoundTrips) {
    TTestRoot original;
    // After FillRoot, the title and an added line hold long text with quotes, line ends and
    // non-ASCII bytes.
    FillRoot(original);
    original.Title = "It's " + std::string(100, 'x') + "\r\nGrüße \xF0\x9F\x98\x80";
    original.Lines.push_back(std::string(150, 'y') + "\xF0\x9F\x98\x80");
    // One third has no exact decimal form, so an equal Scale after reading shows the written text
    // kept enough digits.
    original.Scale = 1.0 / 3;
    original.Hidden = 0; // never stored, so it cannot come back

    // Objects -> text -> objects: equal properties and children.
    Lines text = Write(original);
    TTestRoot copy;
    EXPECT_TRUE(Read(copy, text).empty());
    ExpectSameRoot(original, copy);
    // The test expects the third child to be a container holding Inner and the second to be a
    // child with Value 3.
    auto& box = dynamic_cast<TTestContainer&>(copy.Components(2));
    ASSERT_EQ(box.Count(), 1);
    EXPECT_EQ(box.Child(0).Name(), "Inner");
    EXPECT_EQ(dynamic_cast<TTestChild&>(copy.Components(1)).Value, 3);

    // Text written by the writer -> objects -> the same text.
    EXPECT_EQ(Write(copy), text);

    // A new object round-trips too.
    TTestRoot fresh;
    TTestRoot freshCopy;
    // A default object's text also reads back without errors to equal fields.
    EXPECT_TRUE(Read(freshCopy, Write(fresh)).empty());
    ExpectSameRoot(fresh, freshCopy);
}

TEST(FormTextReader, TextFormsTakenAsTheyStandAndJoined) {
    // Plain runs are taken as they stand; every other form is decoded.
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {"'abc'", "abc"},
        {"''", ""},
        {"'a''b'", "a'b"},
        {"''''", "'"},
        {"'a'#13#10'b'", "a\r\nb"},
        {"#65'b'", "Ab"},
        {"'a' +\n    'b'", "ab"},
        {"'caf\xC3\xA9'", "caf\xC3\xA9"},
        {"'x' ", "x"},
    };
    for (const auto& c : cases) {
        TTestRoot root;
        // Each value is read both as Title and as the single element of Lines, so the two string
        // paths must give the same text.
        Lines errors = Read(root, std::string("object TTestRoot\n  Title = ") + c.value +
                                      "\n  Lines.Strings = (\n    " + c.value + ")\nend");
        EXPECT_TRUE(errors.empty()) << c.value;
        EXPECT_EQ(root.Title, c.text) << c.value;
        EXPECT_EQ(root.Lines, Lines{c.text}) << c.value;
    }
    // A character property takes one character in either form.
    const struct {
        const char* value;
        char16_t c;
    } chars[] = {{"';'", u';'}, {"#9", u'\t'}, {"''''", u'\''}};
    // Each one-character form sets the Separator of one collection item.
    for (const auto& c : chars) {
        TTestRoot root;
        Lines errors = Read(root, std::string("object TTestRoot\n  Items = <\n    item\n"
                                              "      Separator = ") +
                                      c.value + "\n    end>\nend");
        EXPECT_TRUE(errors.empty()) << c.value;
        ASSERT_EQ(root.Items.Count(), 1);
        EXPECT_EQ(root.Items.Items(0).Separator, c.c) << c.value;
    }
    TTestRoot two;
    // Two characters for a character property give exactly one error.
    EXPECT_EQ(Read(two, "object TTestRoot\n  Items = <\n    item\n      Separator = 'ab'\n"
                        "    end>\nend")
                  .size(),
              1u);
}

} // namespace
} // namespace ferro
