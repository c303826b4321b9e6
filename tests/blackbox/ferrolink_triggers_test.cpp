// An app of the design tool with triggers of every kind goes to a terminal
// through the real Ferrolink binary as sectioned text.
#include "ferrolink_harness.h"
#include "server/http/json_reader.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Ends every line with CR LF, the last one included; an empty list gives an empty string.
std::string CrLfText(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The design tool's app: one trigger of every class.
const Lines kTriggerApp = {
    "object TKestrumFile",
    "  AppVersion = '5'",
    "  object TActionsContainer",
    "  end",
    "  object TTriggersContainer",
    "    object Tick: TTriggerTimer",
    "      TriggerName = 'Tick'",
    "      GotoAction = 'Menu'",
    "      TimeTriggerType = tttEveryDay",
    "      Interval = 60",
    "      EveryDayAt = 0.5729166666",
    "    end",
    "    object Cls: TTriggerClearScreen",
    "      TriggerName = 'Cls'",
    "      AlsoSearch = True",
    "    end",
    "    object Msg: TTriggerServerMessage",
    "      TriggerName = 'Msg'",
    "      ActionValue = 'Inbox'",
    "    end",
    "    object Net: TTriggerNetworkDetection",
    "      TriggerName = 'Net'",
    "      GotoAction = 'Online'",
    "    end",
    "    object Foc: TTriggerFocusTable",
    "      TriggerName = 'Foc'",
    "      Table = 'Orders'",
    "    end",
    "    object Scn: TTriggerScan",
    "      TriggerName = 'Scn'",
    "      GotoAction = 'Find'",
    "      AutoDeactivate = True",
    "    end",
    "    object Usb: TTriggerUsbSync",
    "      TriggerName = 'Usb'",
    "    end",
    "    object Ver: TTriggerCheckVersion",
    "      TriggerName = 'Ver'",
    "    end",
    "    object Com: TTriggerComPort",
    "      TriggerName = 'Com'",
    "    end",
    "    object Syn: TTriggerSynchronization",
    "      TriggerName = 'Syn'",
    "      Items = <",
    "        item",
    "          TableName = 'Stock'",
    "          Sync = True",
    "          Delete = False",
    "          Convert = True",
    "        end>",
    "      Server = 'http://srv'",
    "      SyncImages = True",
    "      SyncDb = False",
    "      Params = 'a=1'#13#10'b || c'",
    "      StopOnError = False",
    "      GoToError = 'Failed'",
    "    end",
    "    object Key: TTriggerKeyPress",
    "      TriggerName = 'Key'",
    "      Items = <",
    "        item",
    "          KeyName = 'F1'",
    "          GotoAction = 'Help'",
    "          KeyCode = 112",
    "        end>",
    "      AutoDeactivate = False",
    "    end",
    "    object Rd: TTriggerRFIDReader",
    "      TriggerName = 'Rd'",
    "      Table = 'Tags'",
    "      OnRead = 'Read'",
    "      Mode = rmRFID",
    "      PowerStatic = 270",
    "      UsePowerAction = False",
    "      ReadImmediately = False",
    "      SingleRead = True",
    "      UseSessionAction = False",
    "      BeeperStatic = beepMedium",
    "      UseBeeperAction = False",
    "    end",
    "    object Wr: TTriggerRFIDWriter",
    "      TriggerName = 'Wr'",
    "      NewEpc = 'E2'",
    "      OnWrite = 'Done'",
    "      PowerStatic = 200",
    "      UsePowerAction = False",
    "      BeeperStatic = beepOff",
    "      WriteImmediately = True",
    "      UseBeeperAction = False",
    "    end",
    "    object Loc: TTriggerRFIDLocator",
    "      TriggerName = 'Loc'",
    "      PowerStatic = 270",
    "      UsePowerAction = False",
    "      BeeperStatic = beepHigh",
    "      Epc = 'E1'",
    "      SendResultTo = 'Found'",
    "      UseBeeperAction = False",
    "    end",
    "    object Old: TTriggerUnknown",
    "      TriggerName = 'Old'",
    "      Text = 'Old|Future kind|$0001Old|$9999x|'",
    "    end",
    "    object Blank: TTriggerUnknown",
    "    end",
    "  end",
    "end",
};

// The whole triggers section expected in the form's data, in the order of the objects in
// kTriggerApp. Each line starts with the object's TriggerName. The Old line equals the Text of its
// TTriggerUnknown object verbatim. In the Syn line, the two quoted parts of Params appear joined
// by a space, and "||" appears as "++", so no '|' is left inside that value; that line also ends
// without a '|'. The empty line before "triggers end" stands where the Blank object, which has no
// Text, comes last.
const char* const kTriggerLines =
    "triggers begin\r\n"
    "Tick|On timer|Input data|Output data|$0001Tick|$0002Menu|$000360|$01921|$019313:45|\r\n"
    "Cls|Clear Screen|Input data|Output data|$01901|\r\n"
    "Msg|Ferrolink Message|Input data|Output data|$0001Msg|$0002Inbox|\r\n"
    "Net|On Network Detection|Input data|Output data|$0001Net|$0002Online|\r\n"
    "Foc|Focus table|Input data|Output data|$0001Foc|$0230Orders|\r\n"
    "Scn|Scan|$0001Scn|$02151|$0002Find|\r\n"
    "Usb|UsbSync|$0001Usb|\r\n"
    "Ver|CheckVersion|$0001Ver|\r\n"
    "Com|ComPort|$0001Com|\r\n"
    "Syn|Synchronization|Input data|Output data|$0001Syn|$0002Stock;1;0;1|$0156http://srv|"
    "$01571|$02620|$0260|$02170|$02530|$0078Failed|$0261a=1 b ++ c\r\n"
    "Key|KeyPress|Input data|Output data|$0001Key|$02150|$00021;F1;Help;112\r\n"
    "Rd|RFIDReader|Input data|Output data|$0001Rd|$0194Tags|$0195Read|$0196|$02000|$0201270|"
    "$02020|$0203|$02240|$0225|$0211|$02120|$0213|$02040|$02232|$02061|\r\n"
    "Wr|RFIDWriter|Input data|Output data|$0001Wr|$0197Done|$0196|$0198|$0199E2|$0201200|"
    "$02020|$0203|$02240|$0225|$02230|$02051|\r\n"
    "Loc|RFIDLocator|Input data|Output data|$0001Loc|$0196|$0208E1|$0201270|$02020|$0203|"
    "$02240|$0225|$02233|$0209Found|\r\n"
    "Old|Future kind|$0001Old|$9999x|\r\n"
    "\r\n"
    "triggers end\r\n";

TEST(FerrolinkTriggers, GetappDeliversEveryKindOfTrigger) {
    FerrolinkProcess server;
    // T1 is admitted before it makes any device request.
    server.AdmitDevice("T1");
    const std::string app = server.AppsFolder() + "Stock/";
    fs::create_directories(app);
    WriteFile(app + "app.kesxxx", CrLfText(kTriggerApp));

    const std::string body = server.Post(DeviceRequest("getapp", "T1", R"(,"app":"Stock")")).body;
    const JsonValue reply = ParseJson(body);
    // Asserting that the member exists keeps the dereference on the next line from reaching a null
    // pointer.
    ASSERT_NE(reply.Find("error"), nullptr) << body;
    EXPECT_EQ(reply.Find("error")->text(), "") << body;
    // at(0) takes the first form and throws std::out_of_range if the forms array is empty.
    const std::string data(reply.Find("forms")->elements().at(0).Find("data")->text());
    // A plain substring search: the lines must appear together, in this order and with CR LF
    // endings, anywhere within the data.
    EXPECT_NE(data.find(kTriggerLines), std::string::npos) << data;
    // The quoted AppVersion of the file must come out as a bare key=value line between line
    // breaks.
    EXPECT_NE(data.find("\r\nAppVersion=5\r\n"), std::string::npos) << data;
    // Nothing of the app was skipped.
    EXPECT_EQ(server.DeviceLog("T1").find("app.kesxxx: Line"), std::string::npos)
        << server.DeviceLog("T1");

    // Without Ver3Compatible the pair goes from the lines of the classes that
    // take it.
    Lines older = kTriggerApp;
    // Inserted at position 1, right after "object TKestrumFile", so it belongs to the top object.
    // The first run had no such line and still got the pair, so only this explicit False is
    // expected to drop it.
    older.insert(older.begin() + 1, "  Ver3Compatible = False");
    // The same file is overwritten, so the next getapp must read the new content rather than the
    // first one.
    WriteFile(app + "app.kesxxx", CrLfText(older));
    const JsonValue second =
        ParseJson(server.Post(DeviceRequest("getapp", "T1", R"(,"app":"Stock")")).body);
    const std::string plain(second.Find("forms")->elements().at(0).Find("data")->text());
    // No line of the data may carry the pair any more, not only the trigger lines.
    EXPECT_EQ(plain.find("Input data"), std::string::npos) << plain;
    // The Tick line, right after a line break, now goes straight from its class name to its
    // values.
    EXPECT_NE(plain.find("\r\nTick|On timer|$0001Tick|$0002Menu|"), std::string::npos) << plain;
    // The whole Cls line is checked up to its CR LF.
    EXPECT_NE(plain.find("\r\nCls|Clear Screen|$01901|\r\n"), std::string::npos) << plain;
}

} // namespace
} // namespace ferro
