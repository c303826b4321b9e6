/*
 * Checks the print and trigger-switch actions three ways: converting property text to a line with
 * ConvertedLine, reading lines back with ReadLine or Init, and copying with Assign. The expected
 * lines pin the field order, the values written for missing properties, and whether the line ends
 * with '|'.
 */
#include "appmodel/actions/logic_test_support.h"
#include "appmodel/actions/print_actions.h"
#include "appmodel/definitions/print_labels.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using namespace logictest;

// Two labels, so the match on 'box.lbl' must pick the second one by name rather than the first.
const Lines kLabels = {
    "Labels = <", "  item", "    FileName = 'other.lbl'", "    ComPort = 'X'",
    "  end",      "  item", "    FileName = 'box.lbl'",   "    ComPort = 'COM3'",
    "  end>",
};

// The second tag sets no Enabled and no ActionValue, so it is written as 0 with an empty value
// entry.
const Lines kPrint = {
    "ActionName = 'Print'",
    "ActionId = 'LPrint 1'",
    "LabelName = 'box.lbl'",
    "PrintType = ptFile",
    "UseActionValue = True",
    "ActionValue = 'Copies'",
    "StaticValue = '2'",
    "Tags = <",
    "  item",
    "    Enabled = True",
    "    TagName = 'Price'",
    "    ActionValue = 'Scan.Price'",
    "  end",
    "  item",
    "    TagName = 'Qty'",
    "  end>",
};

TEST(PrintAction, ConvertsWithItsLabel) {
    // ptFile is written as 1, and GoToError, never set, still has its key before the trailing '|'.
    EXPECT_EQ(ConvertedLine("TActionPrint", kPrint, kLabels),
              "Print|LPrint 1|Input data|Output data|$02731|$0001box.lbl|$0002COM3|"
              "$00041;Price;Scan.Price;A;0;Qty;;B|$02741|$02752|$0276Copies|$02170|$02531|$0241|");
}

TEST(PrintAction, WithoutItsLabelNoPortAndNoTags) {
    // The label is looked up by file name exactly.
    Lines props = kPrint;
    // Only the case differs, which is enough for the lookup to miss.
    props[2] = "LabelName = 'BOX.lbl'";
    EXPECT_EQ(ConvertedLine("TActionPrint", props, kLabels),
              "Print|LPrint 1|Input data|Output data|$02731|$0001BOX.lbl|$0002|$0004|$02741|"
              "$02752|$0276Copies|$02170|$02531|$0241|");
    // A bare action in a file that is not Ver3 compatible: no input/output pair, PrintType 0, and
    // StopOnError written as 1.
    EXPECT_EQ(ConvertedLine("TActionPrint", {"ActionName = 'P'", "ActionId = 'LPrint 2'"},
                            {"Ver3Compatible = False"}),
              "P|LPrint 2|$02730|$0001|$0002|$0004|$02740|$0275|$0276|$02170|$02531|$0241|");
}

// Both files hold a 'box.lbl' with different ports; the action added to own must take COM7 even
// though other is passed to Write.
TEST(PrintAction, LooksUpTheLabelInItsOwnFile) {
    TKestrumFile own;
    own.Labels.Add().FileName = "box.lbl";
    own.Labels.Items(0).ComPort = "COM7";
    auto& print = static_cast<TActionPrint&>(own.AddAction(std::make_unique<TActionPrint>()));
    print.LabelName = "box.lbl";
    TKestrumFile other;
    other.Labels.Add().FileName = "box.lbl";
    other.Labels.Items(0).ComPort = "COM1";
    EXPECT_NE(print.Write(other).find("|$0002COM7|"), std::string::npos);
    // An action in no file takes the labels of the file being written.
    TActionPrint loose;
    loose.LabelName = "box.lbl";
    EXPECT_NE(loose.Write(other).find("|$0002COM1|"), std::string::npos);
}

// The letter of tag k sits at entry k*4+3; these checks pin what ColumnLetter returns at indexes
// 0, 25, 26, 44, 52 and 76.
TEST(PrintAction, TagLettersFollowTheColumnLetters) {
    TActionPrint print;
    for (int i = 0; i < 77; ++i)
        print.Tags.Add().TagName = "t";
    std::vector<std::string> entries = GetList(print.TagList(), ';');
    ASSERT_EQ(entries.size(), 77u * 4);
    EXPECT_EQ(entries[3], "A");
    EXPECT_EQ(entries[25 * 4 + 3], "Z");
    EXPECT_EQ(entries[26 * 4 + 3], "AA");
    EXPECT_EQ(entries[44 * 4 + 3], "A_S");
    EXPECT_EQ(entries[52 * 4 + 3], "BA");
    EXPECT_EQ(entries[76 * 4 + 3], "B_Y");
}

TEST(PrintAction, InitReadsTagsAndValues) {
    TKestrumFile file;
    const std::string line =
        "Print|LPrint 1|Input data|Output data|$02731|$0001box.lbl|$0002COM3|"
        "$00041;Price;Scan.Price;A;0;Qty;;B|$02741|$02752|$0276Copies|$02171|$02530|$0241Err|";
    auto print = ReadLine<TActionPrint>(line, file);
    EXPECT_EQ(print->LabelName, "box.lbl");
    ASSERT_EQ(print->Tags.Count(), 2);
    EXPECT_TRUE(print->Tags.Items(0).Enabled);
    EXPECT_EQ(print->Tags.Items(0).ActionValue, "Scan.Price");
    EXPECT_FALSE(print->Tags.Items(1).Enabled);
    EXPECT_TRUE(print->IgnoreErrors);
    EXPECT_FALSE(print->StopOnError);
    EXPECT_EQ(print->GoToError, "Err");
    // The type and the value fields are read back too.
    EXPECT_EQ(print->PrintType, TPrintType::ptFile);
    EXPECT_TRUE(print->UseActionValue);
    EXPECT_EQ(print->StaticValue, "2");
    EXPECT_EQ(print->ActionValue, "Copies");
    // The label has to exist before writing back, or the port and tag fields would come out empty
    // and the line would differ.
    file.Labels.Add().FileName = "box.lbl";
    file.Labels.Items(0).ComPort = "COM3";
    EXPECT_EQ(print->Write(file), line);

    // Four or seven entries give one tag; Init replaces the tags.
    EXPECT_EQ(ReadLine<TActionPrint>("P|LPrint 1|$00041;a;b;A", file)->Tags.Count(), 1);
    // print already holds the two tags read above; after this Init only tag 'a' is left.
    print->Init(file, SplitFields("P|LPrint 1|$00041;a;b;A;1;c;d"));
    EXPECT_EQ(print->Tags.Count(), 1);
    EXPECT_EQ(print->Tags.Items(0).TagName, "a");
    // With no $0253 field, StopOnError keeps its default true.
    auto bare = ReadLine<TActionPrint>("P|LPrint 1|$0273x", file);
    EXPECT_EQ(bare->PrintType, TPrintType::ptStream);
    EXPECT_TRUE(bare->StopOnError);
}

TEST(PrintAction, AssignCopiesTags) {
    TKestrumFile file;
    auto source =
        ReadLine<TActionPrint>("P|LPrint 1|$02731|$0001box.lbl|$00041;a;b;A|$02530", file);
    TActionPrint copy;
    // This 'old' tag must be replaced by Assign, not kept beside the copied one.
    copy.Tags.Add().TagName = "old";
    copy.Assign(*source);
    EXPECT_EQ(copy.PrintType, TPrintType::ptFile);
    EXPECT_FALSE(copy.StopOnError);
    ASSERT_EQ(copy.Tags.Count(), 1);
    EXPECT_EQ(copy.Tags.Items(0).ActionValue, "b");

    // The trigger list has to be copied too, not only the print tags.
    auto sub = ReadLine<TActionSub>("S|Synce 1|$0001Scan;1;0;0", file);
    TActionSub subCopy;
    subCopy.Assign(*sub);
    ASSERT_EQ(subCopy.Triggers.Count(), 1);
    EXPECT_TRUE(subCopy.Triggers.Items(0).Activate);
}

// Scan only activates and Clock only deactivates, giving 1;0 and 0;1 in the line.
const Lines kSub = {
    "ActionName = 'Switch'", "ActionId = 'Synce 1'",  "Triggers = <", "  item",
    "    Name = 'Scan'",     "    Activate = True",   "  end",        "  item",
    "    Name = 'Clock'",    "    Deactivate = True", "  end>",
};

TEST(TriggerSwitchAction, ConvertsToItsLine) {
    EXPECT_EQ(ConvertedLine("TActionSub", kSub),
              "Switch|Synce 1|Input data|Output data|$0001Scan;1;0;0;Clock;0;1;0");
    // An empty trigger list still writes its $0001 key with no value.
    EXPECT_EQ(ConvertedLine("TActionSub", {"ActionName = 'S'", "ActionId = 'Synce 2'"},
                            {"Ver3Compatible = False"}),
              "S|Synce 2|$0001");
}

TEST(TriggerSwitchAction, InitAppendsEntries) {
    TKestrumFile file;
    auto sub = ReadLine<TActionSub>("S|Synce 1|$0001Scan;1;0;0;Clock;0;1;0", file);
    ASSERT_EQ(sub->Triggers.Count(), 2);
    EXPECT_EQ(sub->Triggers.Items(0).Name, "Scan");
    EXPECT_TRUE(sub->Triggers.Items(0).Activate);
    EXPECT_TRUE(sub->Triggers.Items(1).Deactivate);
    EXPECT_EQ(sub->Write(file), "S|Synce 1|Input data|Output data|$0001Scan;1;0;0;Clock;0;1;0");
    // Contrast with TActionPrint::Init, which drops earlier tags before reading.
    sub->Init(file, SplitFields("S|Synce 1|$0001Key;1;1;0"));
    EXPECT_EQ(sub->Triggers.Count(), 3); // not emptied first
    // An empty field gives no triggers at all.
    EXPECT_EQ(ReadLine<TActionSub>("S|Synce 1|$0001", file)->Triggers.Count(), 0);
    // A name holding ";" splits into more entries.
    EXPECT_EQ(ReadLine<TActionSub>("S|Synce 1|$0001a;b;1;0;0", file)->Triggers.Items(0).Name, "a");
}

} // namespace
} // namespace ferro
