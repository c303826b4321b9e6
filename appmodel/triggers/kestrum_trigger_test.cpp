// The trigger line of every trigger class, through the conversion of form-file
// text as the server does it, and read back by the classes' Init.
#include "appmodel/file/form_conversion.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"
#include "appmodel/triggers/key_press_trigger.h"
#include "appmodel/triggers/rfid_triggers.h"
#include "appmodel/triggers/simple_triggers.h"
#include "appmodel/triggers/sync_trigger.h"
#include "shared/forms/form_text_reader.h"
#include "shared/forms/form_text_writer.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;

// Built once on first use and shared by every test.
const ClassRegistry& Registry() {
    static const ClassRegistry registry = MakeAppClassRegistry();
    return registry;
}

// The lines between "<name> begin" and "<name> end".
Lines Section(const Lines& lines, const std::string& name) {
    // The end marker is searched from the begin marker on, so an earlier "end" line is never
    // taken.
    auto begin = std::find(lines.begin(), lines.end(), name + " begin");
    auto end = std::find(begin, lines.end(), name + " end");
    // A missing marker gives the single entry "<missing>", so the comparison fails with a readable
    // value.
    if (begin == lines.end() || end == lines.end())
        return {"<missing>"};
    return Lines(begin + 1, end);
}

// An app file of form-file text with the given trigger objects.
Lines FormApp(const Lines& triggerBlocks, bool ver3Compatible) {
    Lines app = {"object TKestrumFile"};
    // The setting is written only when false, so the true case relies on the file's default, which
    // writes the pair.
    if (!ver3Compatible)
        app.push_back("  Ver3Compatible = False");
    app.push_back("  object TTriggersContainer");
    for (const std::string& line : triggerBlocks)
        app.push_back("    " + line);
    app.push_back("  end");
    app.push_back("end");
    return app;
}

// The "triggers" section of the app converted as the server converts it.
Lines ConvertedTriggers(const Lines& triggerBlocks, bool ver3Compatible) {
    Lines skipped;
    // Every message of the conversion is collected, and the check after it makes any skipped
    // property fail the case.
    Lines sectioned =
        ConvertFormTextToSectioned(FormApp(triggerBlocks, ver3Compatible), Registry(),
                                   [&](const std::string& m) { skipped.push_back(m); });
    EXPECT_EQ(skipped, Lines{});
    return Section(sectioned, "triggers");
}

struct LineCase {
    const char* what;
    Lines block;           // the trigger's object in form-file text
    std::string withIo;    // its line with Ver3Compatible
    std::string withoutIo; // and without
};

const std::vector<LineCase>& LineCases() {
    // In most cases the two lines differ only by "Input data|Output data|". Scan, USB sync,
    // version check, COM port and unknown never carry that pair, and clear screen has no "$0001"
    // name field.
    static const std::vector<LineCase> cases = {
        {"timer of the example",
         {"object T1: TTriggerTimer", "  TriggerName = 'T1'", "  GotoAction = 'A1'",
          "  TimeTriggerType = tttInterval", "  Interval = 300", "end"},
         "T1|On timer|Input data|Output data|$0001T1|$0002A1|$0003300|$01920|$019300:00|",
         "T1|On timer|$0001T1|$0002A1|$0003300|$01920|$019300:00|"},
        {"timer every day at 13:45, held a hair below",
         {"object T2: TTriggerTimer", "  TriggerName = 'T2'", "  GotoAction = 'Menu.Total'",
          "  TimeTriggerType = tttEveryDay", "  Interval = 0", "  EveryDayAt = 0.5729166666",
          "end"},
         "T2|On timer|Input data|Output data|$0001T2|$0002Menu.Total|$00030|$01921|$019313:45|",
         "T2|On timer|$0001T2|$0002Menu.Total|$00030|$01921|$019313:45|"},
        {"clear screen",
         {"object C1: TTriggerClearScreen", "  TriggerName = 'C1'", "  AlsoSearch = True", "end"},
         "C1|Clear Screen|Input data|Output data|$01901|",
         "C1|Clear Screen|$01901|"},
        {"server message",
         {"object M1: TTriggerServerMessage", "  TriggerName = 'M1'", "  ActionValue = 'Inbox'",
          "end"},
         "M1|Ferrolink Message|Input data|Output data|$0001M1|$0002Inbox|",
         "M1|Ferrolink Message|$0001M1|$0002Inbox|"},
        {"network detection",
         {"object N1: TTriggerNetworkDetection", "  TriggerName = 'N1'", "  GotoAction = 'Up'",
          "end"},
         "N1|On Network Detection|Input data|Output data|$0001N1|$0002Up|",
         "N1|On Network Detection|$0001N1|$0002Up|"},
        {"focus table",
         {"object F1: TTriggerFocusTable", "  TriggerName = 'F1'", "  Table = 'Orders'", "end"},
         "F1|Focus table|Input data|Output data|$0001F1|$0230Orders|",
         "F1|Focus table|$0001F1|$0230Orders|"},
        {"scan, never the pair",
         {"object S1: TTriggerScan", "  TriggerName = 'S1'", "  GotoAction = 'Find'",
          "  AutoDeactivate = True", "end"},
         "S1|Scan|$0001S1|$02151|$0002Find|",
         "S1|Scan|$0001S1|$02151|$0002Find|"},
        {"USB synchronisation",
         {"object U1: TTriggerUsbSync", "  TriggerName = 'U1'", "end"},
         "U1|UsbSync|$0001U1|",
         "U1|UsbSync|$0001U1|"},
        {"version check",
         {"object V1: TTriggerCheckVersion", "  TriggerName = 'V1'", "end"},
         "V1|CheckVersion|$0001V1|",
         "V1|CheckVersion|$0001V1|"},
        {"COM port",
         {"object P1: TTriggerComPort", "  TriggerName = 'P1'", "end"},
         "P1|ComPort|$0001P1|",
         "P1|ComPort|$0001P1|"},
        {"synchronisation of the example",
         {"object Y1: TTriggerSynchronization",
          "  TriggerName = 'Y1'",
          "  Items = <",
          "    item",
          "      TableName = 'T1'",
          "      Sync = True",
          "      Delete = False",
          "      Convert = True",
          "    end",
          "    item",
          "      TableName = 'T2'",
          "      Sync = False",
          "      Delete = True",
          "      Convert = False",
          "    end>",
          "  Server = 'srv'",
          "  SyncImages = True",
          "  SyncDb = False",
          "  SyncScript = 'sync.php'",
          "  Params = 'a=1'#13#10'b || c'",
          "end"},
         "Y1|Synchronization|Input data|Output data|$0001Y1|$0002T1;1;0;1;T2;0;1;0|$0156srv|"
         "$01571|$02620|$0260sync.php|$02170|$02531|$0078|$0261a=1 b ++ c",
         "Y1|Synchronization|$0001Y1|$0002T1;1;0;1;T2;0;1;0|$0156srv|$01571|$02620|"
         "$0260sync.php|$02170|$02531|$0078|$0261a=1 b ++ c"},
        {"synchronisation that goes on with an error action",
         {"object Y2: TTriggerSynchronization", "  TriggerName = 'Y2'", "  Items = <>",
          "  SyncImages = False", "  SyncDb = True", "  IgnoreErrors = True",
          "  StopOnError = False", "  GoToError = 'Failed'", "end"},
         "Y2|Synchronization|Input data|Output data|$0001Y2|$0002|$0156|$01570|$02621|$0260|"
         "$02171|$02530|$0078Failed|$0261",
         "Y2|Synchronization|$0001Y2|$0002|$0156|$01570|$02621|$0260|$02171|$02530|$0078Failed|"
         "$0261"},
        {"key press of the example",
         {"object K1: TTriggerKeyPress", "  TriggerName = 'K1'", "  Items = <", "    item",
          "      KeyName = 'F1'", "      GotoAction = 'A1'", "      KeyCode = 112", "    end",
          "    item", "      KeyName = 'ESC'", "      GotoAction = 'A2'", "      KeyCode = 27",
          "    end>", "  AutoDeactivate = False", "end"},
         "K1|KeyPress|Input data|Output data|$0001K1|$02150|$00021;F1;A1;112;2;ESC;A2;27",
         "K1|KeyPress|$0001K1|$02150|$00021;F1;A1;112;2;ESC;A2;27"},
        {"RFID reader",
         {"object R1: TTriggerRFIDReader", "  TriggerName = 'R1'", "  Table = 'Tags'",
          "  OnRead = 'Read'", "  OnError = 'Err'", "  Mode = rmBarcode", "  PowerStatic = 300",
          "  UsePowerAction = True", "  PowerAction = 'Pw'", "  ReadImmediately = True",
          "  SingleRead = True", "  SessionStatic = 'S2'", "  UseSessionAction = False",
          "  SessionAction = 'Ses'", "  BeeperStatic = beepHigh", "  UseBeeperAction = True",
          "  BeeperAction = 'Bp'", "end"},
         "R1|RFIDReader|Input data|Output data|$0001R1|$0194Tags|$0195Read|$0196Err|$02001|"
         "$0201300|$02021|$0203Pw|$02241|$0225Bp|$0211S2|$02120|$0213Ses|$02041|$02233|"
         "$02061|",
         "R1|RFIDReader|$0001R1|$0194Tags|$0195Read|$0196Err|$02001|$0201300|$02021|$0203Pw|"
         "$02241|$0225Bp|$0211S2|$02120|$0213Ses|$02041|$02233|$02061|"},
        {"RFID writer",
         {"object W1: TTriggerRFIDWriter", "  TriggerName = 'W1'", "  OldEpc = 'Old'",
          "  NewEpc = 'New'", "  OnWrite = 'Done'", "  OnError = 'Err'", "  PowerStatic = 100",
          "  UsePowerAction = False", "  PowerAction = 'Pw'", "  BeeperStatic = beepLow",
          "  WriteImmediately = True", "  UseBeeperAction = False", "  BeeperAction = ''", "end"},
         "W1|RFIDWriter|Input data|Output data|$0001W1|$0197Done|$0196Err|$0198Old|$0199New|"
         "$0201100|$02020|$0203Pw|$02240|$0225|$02231|$02051|",
         "W1|RFIDWriter|$0001W1|$0197Done|$0196Err|$0198Old|$0199New|$0201100|$02020|$0203Pw|"
         "$02240|$0225|$02231|$02051|"},
        {"RFID locator",
         {"object L1: TTriggerRFIDLocator", "  TriggerName = 'L1'", "  OnError = 'Err'",
          "  PowerStatic = 270", "  UsePowerAction = False", "  PowerAction = ''",
          "  BeeperStatic = beepOff", "  Epc = 'E1'", "  SendResultTo = 'Found'",
          "  UseBeeperAction = False", "  BeeperAction = ''", "end"},
         "L1|RFIDLocator|Input data|Output data|$0001L1|$0196Err|$0208E1|$0201270|$02020|"
         "$0203|$02240|$0225|$02230|$0209Found|",
         "L1|RFIDLocator|$0001L1|$0196Err|$0208E1|$0201270|$02020|$0203|$02240|$0225|$02230|"
         "$0209Found|"},
        {"unknown trigger, kept as it came",
         {"object X1: TTriggerUnknown", "  TriggerName = 'X1'",
          "  Text = 'X1|Scan|$0001X1|$02150|$0002Find|'", "end"},
         "X1|Scan|$0001X1|$02150|$0002Find|",
         "X1|Scan|$0001X1|$02150|$0002Find|"},
    };
    // A static, so the cases are built once and shared by the tests that walk them.
    return cases;
}

TEST(TriggerLines, EveryClassThroughTheConversion) {
    for (const LineCase& c : LineCases()) {
        SCOPED_TRACE(c.what);
        // Each block is converted twice, once for each Ver3Compatible setting.
        EXPECT_EQ(ConvertedTriggers(c.block, true), Lines{c.withIo});
        EXPECT_EQ(ConvertedTriggers(c.block, false), Lines{c.withoutIo});
    }
}

TEST(TriggerLines, AllTogetherInListOrder) {
    Lines blocks;
    Lines expected;
    for (const LineCase& c : LineCases()) {
        blocks.insert(blocks.end(), c.block.begin(), c.block.end());
        expected.push_back(c.withIo);
    }
    // With all blocks in one container, the section holds one line per trigger in block order.
    EXPECT_EQ(ConvertedTriggers(blocks, true), expected);
}

// Each line read back into a new trigger of its class by Init and written
// again gives the same line, but for what the class does not read back.
TEST(TriggerLines, InitReadsTheLinesBack) {
    // A default file, which writes the "Input data|Output data|" pair, so each line should come
    // back as its Ver3Compatible form.
    TKestrumFile file;
    for (const LineCase& c : LineCases()) {
        SCOPED_TRACE(c.what);
        // The class is the text after ": " in the object line, for example "TTriggerTimer" from
        // "object T1: TTriggerTimer".
        const std::string className = c.block[0].substr(c.block[0].find(": ") + 2);
        const RegisteredClass* cls = Registry().FindClass(className);
        ASSERT_NE(cls, nullptr);
        std::unique_ptr<TComponent> created = cls->Create();
        auto* trigger = dynamic_cast<TKestrumTrigger*>(created.get());
        ASSERT_NE(trigger, nullptr);
        // The pair's fields are among those that Init gets, as they would be in a Ver3Compatible
        // line.
        const Lines fields = SplitFields(c.withIo);
        // Write starts from TriggerName, so it is set from the first field here.
        trigger->TriggerName = fields.at(0);
        trigger->Init(file, fields);
        std::string expected = c.withIo;
        // The scan is written with "$02150" instead of "$02151" from its line.
        if (className == "TTriggerScan") // AutoDeactivate is not read back
            expected = "S1|Scan|$0001S1|$02150|$0002Find|";
        // An unknown trigger's Text stays empty, so Write gives an empty line.
        if (className == "TTriggerUnknown") // the reader sets Text, not Init
            expected.clear();
        EXPECT_EQ(trigger->Write(file), expected);
    }
}

TEST(TriggerLines, EmptyNameGivesEmptyFieldsAndNoFormLine) {
    TKestrumFile file;
    auto& timer = static_cast<TTriggerTimer&>(file.AddTrigger(std::make_unique<TTriggerTimer>()));
    // An unnamed timer still writes every code, with "$0001" and "$0002" empty and Interval 300.
    EXPECT_EQ(timer.Write(file), "|On timer|Input data|Output data|$0001|$0002|$0003300|$01920|"
                                 "$019300:00|");
    Lines text;
    ComponentToStrings(file, text);
    // An empty name leaves out the TriggerName property entirely rather than writing it as ''.
    EXPECT_EQ(std::count_if(
                  text.begin(), text.end(),
                  [](const std::string& l) { return l.find("TriggerName") != std::string::npos; }),
              0);
}

// A line of a kind the reader does not know comes back character for
// character, an empty one included, through the section writer.
TEST(TriggerLines, UnknownTriggersComeBackUnchanged) {
    TKestrumFile file;
    // The section writer must return each Text unchanged, so "x|y|Input data|Output data|" keeps
    // its pair, and the empty text stays an empty line.
    file.Ver3Compatible = false;
    for (const char* text : {"Z|Future kind|$0001Z|$9999 a  b |", "", "only one field", "|||",
                             "x|y|Input data|Output data|"}) {
        auto unknown = std::make_unique<TTriggerUnknown>();
        unknown->Text = text;
        file.AddTrigger(std::move(unknown));
    }
    Lines sectioned;
    file.SaveToStrings(sectioned, ".kesxxx", false);
    EXPECT_EQ(Section(sectioned, "triggers"),
              (Lines{"Z|Future kind|$0001Z|$9999 a  b |", "", "only one field", "|||",
                     "x|y|Input data|Output data|"}));
}

TEST(TriggerLines, AllFifteenClassesAreRegisteredInOrder) {
    Lines names;
    // The container's name also starts with "TTrigger", so it is dropped by name.
    for (const RegisteredClass& cls : AppModelClasses())
        if (cls.Name.starts_with("TTrigger") && cls.Name != "TTriggersContainer")
            names.emplace_back(cls.Name);
    // The expected order is the order of registration, not alphabetical.
    EXPECT_EQ(
        names,
        (Lines{"TTriggerClearScreen", "TTriggerNetworkDetection", "TTriggerSynchronization",
               "TTriggerTimer", "TTriggerServerMessage", "TTriggerKeyPress", "TTriggerFocusTable",
               "TTriggerRFIDReader", "TTriggerRFIDWriter", "TTriggerRFIDLocator", "TTriggerScan",
               "TTriggerComPort", "TTriggerUsbSync", "TTriggerCheckVersion", "TTriggerUnknown"}));
}

// Form-file text written from every kind of trigger reads back into the same
// text.
TEST(TriggerLines, FormTextRoundTrip) {
    Lines blocks;
    for (const LineCase& c : LineCases())
        blocks.insert(blocks.end(), c.block.begin(), c.block.end());
    TKestrumFile first;
    StringsToComponent(first, FormApp(blocks, true), Registry(), {});
    // All 17 blocks must become triggers before the writings are compared.
    ASSERT_EQ(first.TriggersCount(), static_cast<int>(LineCases().size()));
    Lines written;
    ComponentToStrings(first, written);
    TKestrumFile second;
    StringsToComponent(second, written, Registry(), {});
    Lines again;
    ComponentToStrings(second, again);
    // The second writing is compared with the first, not with the hand-written blocks.
    EXPECT_EQ(again, written);
}

// A trigger is taken only by a triggers container; anywhere else it is
// reported and left out.
TEST(TriggerLines, TriggersLiveOnlyInTheTriggersContainer) {
    // Only C sits in a triggers container. A is directly in the file, B is in the actions
    // container and D is nested inside C, so three triggers must be refused.
    const Lines app = {
        "object TKestrumFile",
        "  object A: TTriggerTimer",
        "  end",
        "  object TActionsContainer",
        "    object B: TTriggerScan",
        "    end",
        "  end",
        "  object TTriggersContainer",
        "    object C: TTriggerTimer",
        "      TriggerName = 'C'",
        "      object D: TTriggerScan",
        "      end",
        "    end",
        "  end",
        "end",
    };
    TKestrumFile file;
    Lines messages;
    // The messages are kept in the order the reader reports them, which the checks below rely on.
    StringsToComponent(file, app, Registry(), [&](const std::string& m) {
        messages.push_back(m);
        return true;
    });
    // Of the four triggers only C is kept, and its container pointer is the file's triggers
    // container.
    ASSERT_EQ(file.TriggersCount(), 1);
    EXPECT_EQ(file.Triggers(0).TriggerName, "C");
    EXPECT_EQ(file.Triggers(0).Container(), &file.TriggersContainer());
    // D was refused by C's AdoptChild, so C holds no components.
    EXPECT_EQ(file.Triggers(0).ComponentCount(), 0);
    // B was refused, so the actions container stays empty.
    EXPECT_EQ(file.ActionsCount(), 0);
    // One message each for A, B and D, in reading order.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[0].find("TTriggerTimer cannot be placed in TKestrumFile"), std::string::npos)
        << messages[0];
    EXPECT_NE(messages[1].find("TTriggerScan cannot be placed in TActionsContainer"),
              std::string::npos)
        << messages[1];
    EXPECT_NE(messages[2].find("TTriggerScan cannot be placed in TTriggerTimer"), std::string::npos)
        << messages[2];
}

TEST(TriggerLines, BaseReferencesNothing) {
    const TTriggerUsbSync usb;
    const TTriggerUnknown unknown;
    const TTriggerServerMessage message;
    // The empty name is included so that no match on "" counts as a reference.
    for (const char* name : {"", "A", "Inbox"}) {
        EXPECT_FALSE(usb.References(name));
        EXPECT_FALSE(unknown.References(name));
        EXPECT_FALSE(message.References(name));
    }
}

} // namespace
} // namespace ferro
