// The logic actions of a design-tool app reach the terminal as sectioned
// text through "getapp" of the real Ferrolink binary.
#include "ferrolink_harness.h"
#include "server/http/json_reader.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// One action object of each kind sits under TActionsContainer; the Labels entry for 'box.lbl' is
// the label the print action names, and the expected Print line shows that entry's ComPort 'COM3'
// next to it.
const Lines kApp = {
    "object TKestrumFile",
    "  Labels = <",
    "    item",
    "      FileName = 'box.lbl'",
    "      ComPort = 'COM3'",
    "    end>",
    "  object TActionsContainer",
    "    object C1: TActionComment",
    "      ActionName = 'Note'",
    "      Description = 'Stock taking'",
    "    end",
    "    object S1: TActionSearch",
    "      ActionName = 'Find'",
    "      ActionId = 'Search 1'",
    "      TableName = 'Items'",
    "      SearchFields.Strings = (",
    "        'Code')",
    "      Fields = <",
    "        item",
    "          Enabled = True",
    "          DisplayName = 'Code'",
    "          LocalName = 'C'",
    "        end>",
    "      GoToTrue = 'Cmp'",
    "      GoToFalse = 'Ask'",
    "    end",
    "    object S2: TActionSearch",
    "      ActionName = 'Cut'",
    "      ActionId = 'Search 2'",
    "      Split = True",
    "      SplitValue = 'Find.Code'",
    "      SplitFields = <",
    "        item",
    "          Name = 'Lot'",
    "          Separator = '-'",
    "        end>",
    "    end",
    "    object M1: TActionCompare",
    "      ActionName = 'Cmp'",
    "      ActionId = 'Comparison 1'",
    "      IsExpression = True",
    "      Expression = 'Qty > 1'#13#10'and Qty < 9'",
    "    end",
    "    object D1: TActionDialog",
    "      ActionName = 'Ask'",
    "      ActionId = 'Dialog 1'",
    "      StaticValue = 'Again?'",
    "      DialogType = dtYesNo",
    "    end",
    "    object H1: TActionHold",
    "      ActionName = 'Wait'",
    "      ActionId = 'Holde 1'",
    "    end",
    "    object O1: TActionOperation",
    "      ActionName = 'Calc'",
    "      ActionId = 'Mathematical 1'",
    "      Operation = otMath",
    "      ActionOperation = 'Hide'",
    "      ActionToOperateOn = 'Ask'",
    "    end",
    "    object P1: TActionPrint",
    "      ActionName = 'Print'",
    "      ActionId = 'LPrint 1'",
    "      LabelName = 'box.lbl'",
    "      Tags = <",
    "        item",
    "          Enabled = True",
    "          TagName = 'Price'",
    "          ActionValue = 'Find.Code'",
    "        end>",
    "    end",
    "    object U1: TActionSub",
    "      ActionName = 'Switch'",
    "      ActionId = 'Synce 1'",
    "      Triggers = <",
    "        item",
    "          Name = 'Scan'",
    "          Activate = True",
    "        end>",
    "    end",
    "    object I1: TActionImage",
    "      ActionName = 'Pic'",
    "      ActionId = 'LImage 1'",
    "      Photo = True",
    "      Width = 640",
    "    end",
    "    object T1: TActionTime",
    "      ActionName = 'Now'",
    "      ActionId = 'Timed 1'",
    "      Format = 'hh:nn'",
    "    end",
    "    object B1: TActionSound",
    "      ActionName = 'Beep'",
    "      ActionId = 'Sound 1'",
    "      SoundType = stError",
    "    end",
    "  end",
    "end",
};

// Every line, including the last, ends with CR LF, so an empty list gives an empty string and the
// result can be compared byte for byte with the extracted section.
std::string CrLfText(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The comment action 'Note' has no line in the expected output, while each other action has one,
// in file order.
TEST(FerrolinkLogicActions, GetappConvertsEveryLogicAction) {
    FerrolinkProcess server;
    // The same device id, T1, is used in the getapp request below.
    server.AdmitDevice("T1");
    const std::string app = server.AppsFolder() + "Stock/";
    fs::create_directories(app);
    // The app file is written with CR LF line ends, as the app format above is read by the server.
    WriteFile(app + "app.kesxxx", CrLfText(kApp));

    // The app name goes in as raw JSON text starting with a comma.
    const std::string body =
        server.Post(DeviceRequest("getapp", "T1", R"(,"app":"Stock")", "android", "2.1")).body;
    const JsonValue reply = ParseJson(body);
    // The assertion stops the test before the next line dereferences the pointer from Find; an
    // empty error text means the request succeeded.
    ASSERT_NE(reply.Find("error"), nullptr) << body;
    EXPECT_EQ(reply.Find("error")->text(), "") << body;
    // at(0) throws instead of reading past an empty forms list, and the test then fails.
    const std::string data(reply.Find("forms")->elements().at(0).Find("data")->text());

    // The leading CR LF anchors the header to the start of a line; after it come an empty line and
    // a line holding 12.
    const std::string section = "\r\nAction begin\r\n\r\n12\r\n";
    const std::size_t begin = data.find(section);
    ASSERT_NE(begin, std::string::npos) << data;
    // Searching from begin keeps an "Action end" earlier in the data from being taken.
    const std::size_t end = data.find("Action end\r\n", begin);
    ASSERT_NE(end, std::string::npos) << data;
    // Skips the header and keeps everything up to "Action end"; with the 22-character header at
    // begin 100 and end at 500, the slice starts at 122 and is 378 characters long.
    const std::string actions = data.substr(begin + section.size(), end - begin - section.size());
    // The literals are split after each \x01 that a digit follows, because a hex escape swallows
    // every following hex digit. The CR LF in the Expression property shows up as a space in "Qty
    // > 1 and Qty < 9".
    const Lines expected = {
        "Find|Search 1|Input data|Output data|$0071Items|$0073|$00740|$0075|$0076Code|$0077Cmp|"
        "$0078Ask|$00890|$00271;Code;NAN;C|$01100|$01130|$02290|$01140|$0115|$01661|$01800|"
        "$02170|$02531|$0245|$0116",
        "Cut|Search 2|Input data|Output data|$01102|$0111A\x01Lot\x01-\x01"
        "0\x01"
        "0|"
        "$0112Find.Code|$02170|$02531|$0245|$01800",
        "Cmp|Comparison 1|Input data|Output data|$02670|$00450|$0046|$0047|$00480|$0049=|$00500|"
        "$0051=|$00520|$0053|$0054|$01671|$0168Qty > 1 and Qty < 9|$0055|$0056|$02170|$02531|"
        "$0241|$0266|",
        "Ask|Dialog 1|Input data|Output data|$00450|$0046Again?|$0047|$02572|$0055|$0056|",
        "Wait|Holde 1",
        "Calc|Mathematical 1|Input data|Output data|$026920|$0029|$00300|$0031|$0032Calc|$00330|"
        "$0034+|$00350|$0036Add|$00371|$00380|$00390|$00401|$00411|$01150|$00420|$0043|"
        "$0044Calc|$0093|$00941|$00950|$0096Delete|$00970|$0098Num of rows|$00990|$0100Sum|"
        "$0101|$01020|$0103|$0104Row Number|$0105Calc|$0143Ask|$0005-16777216|$01670|$02680|"
        "$0168|$01661|$02350|$0236|$0237Calc|$0144Hide|$01720|$01690|$0170|$01830|$0184|$01850|"
        "$01860|$02400|$02580|$01890|$02430|$02440|$02520|$02560|$02170|$02531|$0241|",
        "Print|LPrint 1|Input data|Output data|$02730|$0001box.lbl|$0002COM3|"
        "$00041;Price;Find.Code;A|$02740|$0275|$0276|$02170|$02531|$0241|",
        "Switch|Synce 1|Input data|Output data|$0001Scan;1;0;0",
        "Pic|LImage 1|$03001|$03010|$03090|$03110|$0310|$03030|$0304|$0305|$0306|$0231640|$0308",
        "Now|Timed 1|Input data|Output data|$0001hh:nn|$01710",
        "Beep|Sound 1|Input data|Output data|$00282|$02490|$02460|$0247|$0143|$0248|",
    };
    // The slice ends with the CR LF of the last action, just before "Action end", so it equals the
    // CR LF joined expected lines exactly.
    EXPECT_EQ(actions, CrLfText(expected));
}

} // namespace
} // namespace ferro
