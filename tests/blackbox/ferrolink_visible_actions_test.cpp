// A design-tool app made of screens, saves, buttons, go-tos, texts, outputs,
// inputs and tables goes out through the real Ferrolink binary as the
// terminals' sectioned text, one exact line per action.
#include "ferrolink_harness.h"
#include "server/http/json_reader.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Works as the reverse of SplitCrLf: SplitCrLf(CrLfText(x)) gives x back, empty elements included,
// as long as no element holds CR LF itself.
std::string CrLfText(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Splits at each CR LF. A final CR LF adds no empty line, while two in a row give an empty
// element, so "a\r\n\r\nb\r\n" yields {"a", "", "b"}. A text without CR LF becomes one element,
// and an empty text gives none.
Lines SplitCrLf(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Skips both characters of the break; when the last break ends the text, start equals its
        // size and the loop stops.
        start = end + 2;
    }
    return lines;
}

// Puts the separator only between values: {"60", "Qty"} with '\x0B' gives "60\x0BQty"; one value
// gives itself, and none gives an empty string.
std::string Join(const Lines& values, char separator) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i > 0 ? std::string(1, separator) : std::string()) + values[i];
    return out;
}

// Nine action objects, among them the screen List with Skip = True. The expected section counts
// all nine but has lines only for the other eight, in file order.
const Lines kFormText = {
    "object TKestrumFile",
    "  AppVersion = '5'",
    "  object TActionsContainer",
    "    object TActionScreen",
    "      ActionName = 'Menu'",
    "      ActionId = 'Newscreen 1'",
    "      Width = 240",
    "      Height = 320",
    "    end",
    "    object TActionText",
    "      ActionName = 'Title'",
    "      ActionId = 'Label1'",
    "      Left = 0",
    "      Top = 0",
    "      Width = 240",
    "      Height = 25",
    "      Text = 'Stock'",
    "      TextName = 'Default'",
    "    end",
    "    object TActionInput",
    "      ActionName = 'Qty'",
    "      ActionId = 'Barcode Textbox 1'",
    "      Left = 1",
    "      Top = 2",
    "      Width = 4",
    "      Height = 3",
    "      MinCharacters = 1",
    "      MaxCharacters = 1000",
    "      Multiline = True",
    "    end",
    "    object TActionOutput",
    "      ActionName = 'Out'",
    "      ActionId = 'OutBox 1'",
    "      Left = 1",
    "      Top = 2",
    "      Width = 4",
    "      Height = 3",
    "      ValueFrom = 'Qty'",
    "      ShowAsImage = True",
    "    end",
    "    object TActionButton",
    "      ActionName = 'Ok'",
    "      ActionId = 'Button 1'",
    "      Left = 10",
    "      Top = 20",
    "      Width = 100",
    "      Height = 40",
    "      Text = 'OK'",
    "      ActionValue = 'Qty'",
    "      GoToAction = 'Store'",
    "    end",
    "    object TActionScreen",
    "      ActionName = 'List'",
    "      ActionId = 'Newscreen 2'",
    "      Width = 240",
    "      Height = 320",
    "      Skip = True",
    "    end",
    "    object TActionTable",
    "      ActionName = 'Grid'",
    "      ActionId = 'FileView1'",
    "      Left = 0",
    "      Top = 50",
    "      Width = 240",
    "      Height = 80",
    "      TableName = 'Items'",
    "      RowHeight = 20",
    "      Columns = <",
    "        item",
    "          FieldName = 'Qty'",
    "          Caption = 'Quantity'",
    "          Width = 60",
    "          Alignment = taRightJustify",
    "          Height = 20",
    "          Bold = True",
    "        end>",
    "    end",
    "    object TActionSave",
    "      ActionName = 'Store'",
    "      ActionId = 'Files 1'",
    "      TableName = 'Orders'",
    "      Fields = <",
    "        item",
    "          Enabled = True",
    "          DisplayName = 'Qty'",
    "          LocalName = 'qty'",
    "          ActionName = 'Qty'",
    "        end>",
    "    end",
    "    object TActionGoTo",
    "      ActionName = 'Back'",
    "      ActionId = 'Gotod 1'",
    "      GoToAction = 'Menu'",
    "    end",
    "  end",
    "end",
};

// The section "Action": an empty line, the count of all actions (the skipped
// screen included), one line per action that is not skipped.
const Lines kActionSection = {
    "Action begin",
    "",
    "9",
    "Menu|Newscreen 1|$00011|$00020|$00030|$0004|$0005|$00060|$02510|$00070|$01300|$0128|$02260|"
    "$0227|$01460|$01470|$01480|$0149320|$0150240",
    "Title|Label1|Input data|Output data|$00010|$00020|$000325|$0004240|$0005-16777216|$00060|"
    "$0182|$00070|$0008-16777216|$0018Stock|$00800|$01270|$0128|$02260|$0227|$01870|$02320|"
    "$01880",
    "Qty|Barcode Textbox 1|Input data|Output data|$00011|$00022|$00033|$00044|$0005-16777216|"
    "$00060|$0182|$00070|$0008-16777216|$00090|$00100|$00110|$00121000|$00131|$0014|$0015|"
    "$00160|$00170|$00700|$00800|$01160|$01170|$0118|$01640|$0165|$01230|$01240|$01270|$01320|"
    "$02500|$0137Nothing|$01451|$01590|$01550|$0158|$01910|$02320|$01870|$01880|$02640|$01780",
    "Out|OutBox 1|Input data|Output data|$00011|$00022|$00033|$00044|$0005-16777216|$00060|"
    "$0182|$00070|$0008-16777216|$0020Qty|$00211|$00800|$01270|$01411|$01600|$01420|$01810|"
    "$02070|$02220|$02620|$02630|$01870|$02320|$02390|$01880",
    "Ok|Button 1|Input data|Output data|$000110|$000220|$000340|$0004100|$0005-16777216|$00060|"
    "$0182|$00070|$0008-16777216|$00802|$0018OK|$0019Store|$0128|$02260|$0227|$01270|$01400|"
    "$01610|$00740|$0075Qty|$01780|$01870|$02320|$0270|$0272|$0271|$01880",
    "Grid|FileView1|Input data|Output data|$00010|$000250|$000380|$0004240|$00570|$00580|"
    "$022750|$0182|$0059-16777216|$0060-16777216|$00610|$00620|$02100|$02540|$0255-16777216|"
    "$00630|$00640|$00650|$00660|$0067Items|$0068Qty|$0069Quantity|$0088|$01010|$01020|$010320|"
    "$0104-16777216|$0105" +
        Join({"60", "Qty", "0", "", "", "0", "0", "60", "20", "-16777216", "0", "1", "Right",
              "-16777216", "", "", "0"},
             '\x0B') +
        "|$0174" + Join({"0", "0", "", "0", "0", "0", "", "", "0"}, '\x0B') +
        "|$0106Qty;0;;|$013320|$0134<<--|$0135-->>|$01368|$0153|$0173|$017512|$01761|"
        "$0177-16777216|$01790|$02330|$0216|$02380|$01540",
    "Store|Files 1|Input data|Output data|$0023Orders|$00851|$00860|$0087|$01100|"
    "$00271;Qty;Qty;qty|$01510|$01661|$02170|$02531|$0078|$02190|$0220",
    "Back|Gotod 1|Menu|$01620|$02140|",
    "Action end",
};

TEST(FerrolinkVisibleActions, GetappConvertsEveryScreenAndControl) {
    FerrolinkProcess server;
    server.AdmitDevice("T1");
    const std::string app = server.AppsFolder() + "Stock/";
    fs::create_directories(app);
    WriteFile(app + "app.kesxxx", CrLfText(kFormText));

    // One getapp for T1's app Stock; the first form's data holds the converted sections.
    const HttpReply reply = server.Post(DeviceRequest("getapp", "T1", R"(,"app":"Stock")"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const JsonValue json = ParseJson(reply.body);
    ASSERT_NE(json.Find("error"), nullptr) << reply.body;
    EXPECT_EQ(json.Find("error")->text(), "");
    // The data is cut at CR LF only, so the Grid line, whose column values are joined with
    // vertical tab characters, stays one element.
    const Lines data = SplitCrLf(std::string(json.Find("forms")->elements().at(0).Find("data")->text()));
    auto begin = std::find(data.begin(), data.end(), "Action begin");
    ASSERT_NE(begin, data.end());
    // Searching from the begin marker keeps an "Action end" before it from matching.
    auto end = std::find(begin, data.end(), "Action end");
    ASSERT_NE(end, data.end());
    // end + 1 takes the end marker into the range, so the whole section must equal kActionSection
    // line for line, both markers and the empty line included.
    EXPECT_EQ(Lines(begin, end + 1), kActionSection);
    // The AppVersion line must be a whole line of its own somewhere in the data.
    EXPECT_NE(std::find(data.begin(), data.end(), "AppVersion=5"), data.end());
    // Nothing was skipped: the device log notes no conversion problem.
    EXPECT_EQ(server.DeviceLog("T1").find("app.kesxxx:"), std::string::npos)
        << server.DeviceLog("T1");
}

} // namespace
} // namespace ferro
