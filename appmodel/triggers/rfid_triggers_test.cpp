/*
 * Tests the three RFID triggers: the lines that new triggers write, and the values Init gives to
 * absent, malformed or out-of-range fields. It also checks that out-of-range ordinals survive a
 * round trip through form text as the defaults, how form text stores the writer's properties, and
 * which names each References matches. The round trip reads a line with ReadSectionedText, writes
 * the file as form text with ComponentToStrings and reads it back with StringsToComponent. The
 * trigger's Write output is compared at both ends.
 */
#include "appmodel/file/kestrum_file.h"
#include "appmodel/file/sectioned_text_reader.h"
#include "appmodel/text/field_codec.h"
#include "appmodel/triggers/rfid_triggers.h"
#include "shared/forms/form_text_reader.h"
#include "shared/forms/form_text_writer.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;

TEST(RfidTriggers, NewTriggersWriteTheirDefaults) {
    TKestrumFile file;
    file.Ver3Compatible = false;
    TTriggerRFIDReader reader;
    TTriggerRFIDWriter writer;
    TTriggerRFIDLocator locator;
    // Every field ends with "|", the name is empty both before "|RFIDReader" and after "$0001",
    // and beepMedium is written as 2.
    EXPECT_EQ(reader.Write(file), "|RFIDReader|$0001|$0194|$0195|$0196|$02000|$0201270|$02020|"
                                  "$0203|$02240|$0225|$0211|$02120|$0213|$02040|$02232|$02060|");
    EXPECT_EQ(writer.Write(file), "|RFIDWriter|$0001|$0197|$0196|$0198|$0199|$0201270|$02020|"
                                  "$0203|$02240|$0225|$02232|$02050|");
    EXPECT_EQ(locator.Write(file), "|RFIDLocator|$0001|$0196|$0208|$0201270|$02020|$0203|$02240|"
                                   "$0225|$02232|$0209|");
}

// Absent fields read as 270 for the power and as beepOff, not beepMedium, for
// the beeper; a malformed number reads as the default.
TEST(RfidTriggers, InitDefaults) {
    TKestrumFile file;
    TTriggerRFIDReader reader;
    // Non-default values are set first, so the checks show that Init overwrote them.
    reader.PowerStatic = 5;
    reader.Mode = TRFIDReaderMode::rmBarcode;
    reader.Init(file, {"R", "RFIDReader"});
    EXPECT_EQ(reader.PowerStatic, 270);
    // An absent $0223 reads as 0, which the enumeration has, so the result is beepOff.
    EXPECT_EQ(reader.BeeperStatic, TRfidBeeper::beepOff);
    EXPECT_EQ(reader.Mode, TRFIDReaderMode::rmRFID);
    // "x", "high" and "?" are not numbers, so the fields read as their defaults: 270 for power and
    // 0 for beeper and mode.
    reader.Init(file, {"R", "RFIDReader", "$0201x", "$0223high", "$0200?"});
    EXPECT_EQ(reader.PowerStatic, 270);
    EXPECT_EQ(reader.BeeperStatic, TRfidBeeper::beepOff);
    EXPECT_EQ(reader.Mode, TRFIDReaderMode::rmRFID);

    TTriggerRFIDLocator locator;
    // Power has no range check, so -3 stays; ordinal 3 is in range and gives beepHigh.
    locator.Init(file, {"L", "RFIDLocator", "$0201-3", "$02233"});
    EXPECT_EQ(locator.PowerStatic, -3);
    EXPECT_EQ(locator.BeeperStatic, TRfidBeeper::beepHigh);
}

// A mode or beeper that its enumeration lacks reads as the class's default
// (rmRFID, beepMedium), so that the trigger can go to form-file text and be
// read from it again; in-range lines stay byte for byte.
TEST(RfidTriggers, OutOfRangeOrdinalsReadAsTheDefaults) {
    TKestrumFile file;
    file.Ver3Compatible = false;
    // reader ends at the $0200 key and readerTail at the $0223 key, so each case puts its own mode
    // after reader and its own beeper value after readerTail.
    const std::string reader = "R|RFIDReader|$0001R|$0194|$0195|$0196|$0200";
    const std::string readerTail = "|$0201270|$02020|$0203|$02240|$0225|$0211|$02120|$0213|"
                                   "$02040|$0223";
    const std::string writer = "W|RFIDWriter|$0001W|$0197|$0196|$0198|$0199|$0201270|$02020|"
                               "$0203|$02240|$0225|$0223";
    // For example, mode 9 with beeper 99 comes back as mode 0 with beeper 2. The writer's 4 and
    // the locator's 99 become 2, while mode 1 with beeper 3 stays as written.
    const struct {
        std::string line;
        std::string written;
    } cases[] = {
        {reader + "9" + readerTail + "99|$02060|", reader + "0" + readerTail + "2|$02060|"},
        {reader + "-1" + readerTail + "-1|$02060|", reader + "0" + readerTail + "2|$02060|"},
        {reader + "1" + readerTail + "3|$02060|", reader + "1" + readerTail + "3|$02060|"},
        {reader + "0" + readerTail + "0|$02060|", reader + "0" + readerTail + "0|$02060|"},
        {writer + "4|$02050|", writer + "2|$02050|"},
        {writer + "1|$02050|", writer + "1|$02050|"},
        {"L|RFIDLocator|$0001L|$0196|$0208|$0201270|$02020|$0203|$02240|$0225|$022399|$0209|",
         "L|RFIDLocator|$0001L|$0196|$0208|$0201270|$02020|$0203|$02240|$0225|$02232|$0209|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TKestrumFile read;
        read.Ver3Compatible = false;
        // The line sits between "triggers begin" and "triggers end", the section that holds
        // trigger lines.
        ReadSectionedText(read, {"triggers begin", c.line, "triggers end"});
        ASSERT_EQ(read.TriggersCount(), 1);
        // Checking right after the read shows that the defaults are applied while reading, before
        // any form text exists.
        EXPECT_EQ(read.Triggers(0).Write(file), c.written);
        Lines text;
        ComponentToStrings(read, text);
        TKestrumFile back;
        // The read back must not throw, which holds because the stored beeper and mode are values
        // the enumerations have.
        ASSERT_NO_THROW(StringsToComponent(back, text, MakeAppClassRegistry()));
        ASSERT_EQ(back.TriggersCount(), 1);
        EXPECT_EQ(back.Triggers(0).Write(file), c.written);
    }
}

TEST(RfidTriggers, FormTextStoresEveryOrdinal) {
    TKestrumFile file;
    file.AddTrigger(std::make_unique<TTriggerRFIDWriter>());
    Lines text;
    ComponentToStrings(file, text);
    // No PowerAction line appears between UsePowerAction and BeeperStatic, so the empty string is
    // not stored, while 270 and False are. The beeper is stored by its name.
    const Lines expected = {"      PowerStatic = 270", "      UsePowerAction = False",
                            "      BeeperStatic = beepMedium", "      WriteImmediately = False",
                            "      UseBeeperAction = False"};
    // The block is found by its first line, so the lines the file writes before it don't matter.
    const auto first = std::find(text.begin(), text.end(), expected[0]);
    ASSERT_NE(first, text.end());
    EXPECT_EQ(Lines(first, first + 5), expected);
}

TEST(RfidTriggers, References) {
    TTriggerRFIDReader reader;
    reader.OnRead = "Read";
    reader.OnError = "Err.Text";
    reader.PowerAction = "Pw";
    reader.SessionAction = "Ses";
    reader.BeeperAction = "Bp";
    reader.Table = "Tab";
    TTriggerRFIDWriter writer;
    writer.OldEpc = "Old";
    writer.NewEpc = "New";
    writer.OnWrite = "Done";
    writer.OnError = "Err";
    writer.PowerAction = "Pw";
    writer.UsePowerAction = true;
    TTriggerRFIDLocator locator;
    locator.OnError = "Err";
    locator.SendResultTo = "Found";
    locator.Epc = "Epc";
    locator.PowerAction = "Pw";
    locator.BeeperAction = "Bp";
    locator.UseBeeperAction = true;

    for (const char* name : {"Read", "Err"})
        EXPECT_TRUE(reader.References(name)) << name;
    // With their flags clear, Pw and Ses don't count. Tab and Bp never do, and "Text", the part
    // after the dot in Err.Text, doesn't match.
    for (const char* name : {"Pw", "Ses", "Bp", "Tab", "Text"})
        EXPECT_FALSE(reader.References(name)) << name;
    reader.UsePowerAction = true;
    reader.UseSessionAction = true;
    reader.UseBeeperAction = true;
    EXPECT_TRUE(reader.References("Pw"));
    EXPECT_TRUE(reader.References("Ses"));
    // Setting UseBeeperAction still leaves BeeperAction untested by the reader.
    EXPECT_FALSE(reader.References("Bp"));

    for (const char* name : {"Old", "New", "Done", "Err"})
        EXPECT_TRUE(writer.References(name)) << name;
    EXPECT_FALSE(writer.References("Pw")); // a writer's power action is never tested

    for (const char* name : {"Err", "Found", "Epc"})
        EXPECT_TRUE(locator.References(name)) << name;
    // The locator ignores Bp even with UseBeeperAction set, and counts Pw only once UsePowerAction
    // is set.
    EXPECT_FALSE(locator.References("Pw"));
    EXPECT_FALSE(locator.References("Bp"));
    locator.UsePowerAction = true;
    EXPECT_TRUE(locator.References("Pw"));
}

} // namespace
} // namespace ferro
