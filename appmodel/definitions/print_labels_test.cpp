/*
 * Tests the print-label line. They check WriteLine's exact text with and without Ver3Compatible
 * and a round trip through SplitFields and Init. They also cover how variable lists survive that
 * trip, the error for a bad port number, and lookup and Assign on the collection.
 */
#include "appmodel/definitions/print_labels.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;

TEST(PrintLabel, LineFieldByField) {
    TKestrumFile file;
    TPrintLabel label;
    label.FileName = "box.lbl";
    label.ComPort = "COM3";
    label.BaudRate = 9600; // not part of the line
    label.UseAction = true;
    label.ActionValue = "Pick";
    label.Variables = {"first", "second"};
    label.Bluetooth = true;
    label.IP = "10.0.0.9";
    label.Port = 9100;
    label.Local = "Zebra";
    label.RememberLocal = true;
    EXPECT_EQ(label.WriteLine(file),
              "box.lbl|Print_label|Input data|Output data|$0001box.lbl|$0002COM3|$00061|"
              "$0012Pick|$0003A;first;B;second|$01291|$013010.0.0.9|$01319100|$0218Zebra|"
              "$02211|");
    // Clearing Ver3Compatible drops File's input and output data, so the keyed fields follow the
    // tag directly.
    file.Ver3Compatible = false;
    EXPECT_TRUE(label.WriteLine(file).starts_with("box.lbl|Print_label|$0001box.lbl|"));

    // back starts with no variables, so the values Init appends must equal the written list
    // exactly.
    TPrintLabel back;
    back.BaudRate = 1200;
    back.Init(SplitFields(label.WriteLine(file)));
    EXPECT_EQ(back.FileName, "box.lbl");
    EXPECT_EQ(back.ComPort, "COM3");
    EXPECT_EQ(back.BaudRate, 1200); // keeps its value
    EXPECT_TRUE(back.UseAction);
    EXPECT_EQ(back.ActionValue, "Pick");
    EXPECT_EQ(back.Variables, (Lines{"first", "second"}));
    EXPECT_TRUE(back.Bluetooth);
    EXPECT_EQ(back.IP, "10.0.0.9");
    EXPECT_EQ(back.Port, 9100);
    EXPECT_EQ(back.Local, "Zebra");
    EXPECT_TRUE(back.RememberLocal);
}

TEST(PrintLabel, VariableListsReadBack) {
    // Each case gives the variables written, the field WriteLine makes of them and what Init reads
    // back. The last two cases show that an empty final variable and a ";" inside a value do not
    // come back as written.
    const struct {
        Lines written;
        const char* list;
        Lines read;
    } cases[] = {
        {{}, "", {}},
        {{"x"}, "A;x", {"x"}},
        {{"x", ""}, "A;x;B;", {"x"}},            // a final ";" opens no field
        {{"a;b", "c"}, "A;a;b;B;c", {"a", "B"}}, // a ";" inside shifts the pairs
    };
    TKestrumFile file;
    for (const auto& c : cases) {
        TPrintLabel label;
        label.Variables = c.written;
        Lines fields = SplitFields(label.WriteLine(file));
        EXPECT_EQ(AsString("$0003", fields), c.list);
        TPrintLabel back;
        back.Init(fields);
        EXPECT_EQ(back.Variables, c.read) << c.list;
    }
    // Many variables take letters past Z.
    TPrintLabel many;
    // Twenty-eight variables reach index 27, whose letter follows A to Z and AA.
    many.Variables.assign(28, "v");
    EXPECT_NE(AsString("$0003", SplitFields(many.WriteLine(file))).find(";AB;v"),
              std::string::npos);
}

TEST(PrintLabel, MalformedPortFailsTheRead) {
    TPrintLabel label;
    // SplitFields puts the file name and the tag first, so these fields follow that shape. The
    // port key is followed by a non-number.
    EXPECT_THROW(label.Init({"a", "Print_label", "$0131x"}), EConvertError);
    TPrintLabel missing;
    missing.Init({"a", "Print_label"});
    EXPECT_EQ(missing.Port, -1);
}

TEST(PrintLabels, FindAndAssign) {
    TPrintLabels labels;
    // Both labels share one name, so FindLabel must return the first.
    labels.Add().FileName = "a.lbl";
    TPrintLabel& second = labels.Add();
    second.FileName = "a.lbl";
    second.Variables = {"x"};
    EXPECT_EQ(labels.FindLabel("a.lbl"), &labels.Items(0));
    EXPECT_EQ(labels.FindLabel("A.lbl"), nullptr);

    labels.Items(0).Variables = {"old1", "old2"};
    // Assign replaces the whole list, while Init appends to it.
    labels.Items(0).Assign(second);
    EXPECT_EQ(labels.Items(0).Variables, Lines{"x"}); // replaced
}

} // namespace
} // namespace ferro
