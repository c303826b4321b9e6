/*
 * Checks the simple triggers through their line text and through form-file text. It covers the
 * exact line a new timer writes, how a time of day is rounded and written with the regional
 * separator, and what Init does with absent, malformed and out-of-range fields. It also covers
 * which properties form text stores and the name rule behind References.
 */
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"
#include "appmodel/triggers/simple_triggers.h"
#include "shared/forms/form_text_reader.h"
#include "shared/forms/form_text_writer.h"
#include "shared/text/date_time.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;

bool HasLine(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Records a test failure when TryEncodeTime rejects the parts, but still returns a value, so the
// calling case goes on.
double TimeOf(int hour, int minute, int second = 0, int millisecond = 0) {
    TDateTime value = 0;
    EXPECT_TRUE(TryEncodeTime(hour, minute, second, millisecond, value));
    return value;
}

TEST(TriggerTimer, NewTimerLine) {
    TKestrumFile file;
    TTriggerTimer timer;
    timer.TriggerName = "T";
    // A new timer writes its initial values: Interval 300, type 0, and an EveryDayAt of 0 as
    // 00:00.
    EXPECT_EQ(timer.Write(file),
              "T|On timer|Input data|Output data|$0001T|$0002|$0003300|$01920|$019300:00|");
}

TEST(TriggerTimer, TimeOfDayIsRoundedToTheMillisecondFirst) {
    // Traced: 0.5729166666 of a day is 49,499,999.99 ms, which rounds to 49,500,000 and so gives
    // 13:45. 23:59:59.999 stays 23:59 because seconds are dropped after the rounding. A value of
    // 1e300 has no fraction left after trunc, so it gives midnight.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {TimeOf(13, 45), "13:45"},
        {0.5729166666, "13:45"}, // a hair below 13:45
        {TimeOf(13, 45, 30), "13:45"},
        {TimeOf(13, 45, 59, 999), "13:45"},
        {TimeOf(23, 59, 59, 999), "23:59"},
        {0.99999999999, "00:00"}, // rounds up to the next midnight
        {0, "00:00"},
        {2.25, "06:00"},  // the date part does not count
        {-1.25, "06:00"}, // before day 0 the fraction still gives the time
        {1e300, "00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00"},
        {std::numeric_limits<double>::infinity(), "00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TimeOfDayText(c.value, u':'), c.text);
    }
    // The separator is a parameter, and a single-digit hour keeps its leading zero.
    EXPECT_EQ(TimeOfDayText(TimeOf(7, 5), u'.'), "07.05");
}

TEST(TriggerTimer, WritesAndReadsWithTheRegionalTimeSeparator) {
    TKestrumFile file;
    // The settings are copied out, changed in one field and stored back, so the file's environment
    // now uses ".".
    FormatSettings settings = file.ExprEnvironment().Settings();
    settings.TimeSeparator = u'.';
    file.ExprEnvironment().SetSettings(settings);
    TTriggerTimer timer;
    timer.EveryDayAt = TimeOf(13, 45, 30);
    const std::string line = timer.Write(file);
    // Seconds are not written, so 13:45:30 goes out as 13.45.
    EXPECT_NE(line.find("|$019313.45|"), std::string::npos) << line;

    TTriggerTimer read;
    read.Init(file, SplitFields(line));
    EXPECT_EQ(TimeOfDayText(read.EveryDayAt, u':'), "13:45");
    // Read back, the time is exactly 13:45; the 30 seconds do not return.
    EXPECT_DOUBLE_EQ(read.EveryDayAt, TimeOf(13, 45));
    // Under a "." separator a colon time no longer parses, so Init throws.
    EXPECT_THROW(read.Init(file, {"T", "On timer", "$0003300", "$019313:45"}), EConvertError);
}

TEST(TriggerTimer, InitDefaultsAndFailures) {
    TKestrumFile file;
    TTriggerTimer timer;
    timer.EveryDayAt = TimeOf(8, 0);
    timer.Interval = 5;
    // No "$0003": -1, not 300; an empty time keeps EveryDayAt; a malformed
    // type reads as 0.
    timer.Init(file, {"T", "On timer", "$0002Go", "$0192x", "$0193"});
    EXPECT_EQ(timer.GotoAction, "Go");
    EXPECT_EQ(timer.Interval, -1);
    EXPECT_EQ(timer.TimeTriggerType, TTimeTriggerType::tttInterval);
    EXPECT_DOUBLE_EQ(timer.EveryDayAt, TimeOf(8, 0));

    try {
        // A trailing non-digit makes the whole interval invalid. The message quotes the field
        // value without its key.
        timer.Init(file, {"T", "On timer", "$000330s"});
        FAIL() << "a malformed interval reads";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'30s' is not a valid integer value");
    }
    // The interval here is valid, so the throw comes from the time text.
    EXPECT_THROW(timer.Init(file, {"T", "On timer", "$00031", "$0193noon"}), EConvertError);
}

// A type the enumeration lacks reads as the class's default, so that the
// trigger can go to form-file text and be read from it again; in-range types
// keep their line byte for byte.
TEST(TriggerTimer, OutOfRangeTypeReadsAsTheDefault) {
    TKestrumFile file;
    // With Ver3Compatible off, the expected line has no "Input data" and "Output data" fields,
    // unlike the line in NewTimerLine.
    file.Ver3Compatible = false;
    // Every type other than 0 or 1 writes as 0. That includes 2147483647 at the top of the 32-bit
    // range and the negative -3.
    const struct {
        const char* field;
        const char* written;
    } cases[] = {
        {"$01927", "$01920"}, {"$0192-3", "$01920"}, {"$01922147483647", "$01920"},
        {"$01922", "$01920"}, {"$01921", "$01921"},  {"$01920", "$01920"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // The timer is held in a unique_ptr because AddTrigger takes it over. For that reason
        // Write runs before the timer is moved into holder.
        auto timer = std::make_unique<TTriggerTimer>();
        timer->TriggerName = "T";
        timer->Init(file, {"T", "On timer", "$00031", c.field});
        const std::string line =
            "T|On timer|$0001T|$0002|$00031|" + std::string(c.written) + "|$019300:00|";
        EXPECT_EQ(timer->Write(file), line);
        TKestrumFile holder;
        holder.AddTrigger(std::move(timer));
        Lines text;
        // The form-text round trip needs a name for TimeTriggerType, and only the two enumerated
        // values have one in kTimeTriggerTypeNames.
        ComponentToStrings(holder, text);
        TKestrumFile back;
        ASSERT_NO_THROW(StringsToComponent(back, text, MakeAppClassRegistry()));
        ASSERT_EQ(back.TriggersCount(), 1);
        // The trigger read back is written with file, not back, so its line has the same
        // Ver3Compatible setting as the expected one.
        EXPECT_EQ(back.Triggers(0).Write(file), line);
    }
}

TEST(TriggerTimer, FormTextStoringRules) {
    TKestrumFile file;
    // AddTrigger hands back a base reference, which is cast to reach the timer's members. The file
    // owns the timer.
    auto& timer = static_cast<TTriggerTimer&>(file.AddTrigger(std::make_unique<TTriggerTimer>()));
    Lines text;
    ComponentToStrings(file, text);
    // TimeTriggerType and Interval appear even at their initial values. A zero EveryDayAt and an
    // empty GotoAction are left out.
    EXPECT_TRUE(HasLine(text, "      TimeTriggerType = tttInterval"));
    EXPECT_TRUE(HasLine(text, "      Interval = 300"));
    EXPECT_FALSE(std::any_of(text.begin(), text.end(), [](const std::string& l) {
        return l.find("EveryDayAt") != std::string::npos ||
               l.find("GotoAction") != std::string::npos;
    }));
    // A non-zero EveryDayAt makes the property appear.
    timer.EveryDayAt = 0.5;
    ComponentToStrings(file, text);
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](const std::string& l) {
        return l.find("EveryDayAt = ") != std::string::npos;
    }));
}

TEST(SimpleTriggers, ReferencesByTheNameRule) {
    TTriggerTimer timer;
    timer.GotoAction = "Menu.Total";
    TTriggerNetworkDetection network;
    network.GotoAction = "Menu";
    TTriggerFocusTable focus;
    focus.Table = "Orders.Qty";
    TTriggerScan scan;
    scan.GotoAction = "Find";
    TTriggerClearScreen clear;
    // A name refers to a value when it equals the value or is a prefix of it that ends just before
    // a ".". So "Menu" refers to "Menu.Total", but "Men", "menu", "Menu.", "Qty" and the empty
    // name do not. The clear-screen trigger is expected to refer to nothing.
    const struct {
        const TKestrumTrigger& trigger;
        const char* name;
        bool refers;
    } cases[] = {
        {timer, "Menu", true},     {timer, "Menu.Total", true}, {timer, "menu", false},
        {timer, "Men", false},     {timer, "", false},          {network, "Menu", true},
        {network, "Menu.", false}, {focus, "Orders", true},     {focus, "Orders.Qty", true},
        {focus, "Qty", false},     {scan, "Find", true},        {scan, "Fin", false},
        {clear, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.trigger.ClassName()) + " " + c.name);
        EXPECT_EQ(c.trigger.References(c.name), c.refers);
    }
}

TEST(SimpleTriggers, InitOfTheSmallClasses) {
    TKestrumFile file;
    TTriggerClearScreen clear;
    clear.Init(file, {"C", "Clear Screen", "$01901"});
    EXPECT_TRUE(clear.AlsoSearch);
    // Without the field, AlsoSearch goes back to false.
    clear.Init(file, {"C", "Clear Screen"});
    EXPECT_FALSE(clear.AlsoSearch);

    TTriggerScan scan;
    scan.Init(file, {"S", "Scan", "$0001S", "$02151", "$0002Go"});
    EXPECT_EQ(scan.GotoAction, "Go");
    // AutoDeactivate stays false although the line carries "$02151".
    EXPECT_FALSE(scan.AutoDeactivate);

    TTriggerServerMessage message;
    message.ActionValue = "old";
    message.Init(file, {"M", "Ferrolink Message", "$0001M"});
    // The absent field clears the old value; it is not kept, unlike an empty time for the timer.
    EXPECT_EQ(message.ActionValue, "");
}

} // namespace
} // namespace ferro
