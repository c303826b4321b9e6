/*
 * Writes and reads the trigger kinds that have few properties of their own, each as one line of
 * fields keyed by codes such as "$0002". Write starts the line with LineStart and appends the
 * class's fields in a fixed order with AddField. Init looks the same keys up in the split field
 * list and falls back to a default when a key is absent. Published lists the properties that
 * form-file text stores, and References checks a named action through RefersTo. The timer also
 * uses the file's regional time separator, for both writing and reading.
 */
#include "appmodel/triggers/simple_triggers.h"

#include "appmodel/actions/kestrum_action.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"
#include "shared/text/format_settings.h"
#include "shared/text/unicode_text.h"

#include <cmath>

namespace ferro {

namespace {

// Both Write and Init of the timer take the separator from here, so a time written under a file's
// settings reads back under the same ones.
const FormatSettings& RegionalSettings(const TKestrumFile& file) {
    return file.ExprEnvironment().Settings();
}

// Writes value as exactly two decimal digits without checking it, so callers keep value in 0 to
// 99; here that means hours 0 to 23 and minutes 0 to 59.
void AddTwoDigits(std::string& out, std::int64_t value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

} // namespace

// ---- TTriggerTimer ----

ClassDecl TTriggerTimer::Published() {
    using T = TTriggerTimer;
    return {"TTriggerTimer",
            {
                Prop("GotoAction", &T::GotoAction),
                Prop("TimeTriggerType", &T::TimeTriggerType),
                Prop("Interval", &T::Interval),
                Prop("EveryDayAt", &T::EveryDayAt),
            }};
}

std::string TimeOfDayText(double value, char16_t separator) {
    constexpr std::int64_t msPerDay = 86'400'000;
    std::int64_t ms = 0;
    // For -1.25 the fraction is -0.25, and fabs turns it into 0.25 of a day, which gives 06:00. A
    // whole-number part of any size, as in 2.25, is dropped.
    if (std::isfinite(value)) {
        // Rounded to the millisecond before hours and minutes are taken, so
        // that 13:45, held as 0.57291666..., is not cut down to 13:44.
        ms = std::llround(std::fabs(value - std::trunc(value)) * static_cast<double>(msPerDay));
        // A fraction just under 1, such as 0.99999999999, rounds to a whole day of 86,400,000 ms.
        // It is wrapped to midnight so that the hour stays below 24.
        if (ms >= msPerDay)
            ms = 0;
    }
    std::string text;
    // 13:45 is 49,500,000 ms: dividing by 3,600,000 gives 13, and 49,500,000 / 60,000 is 825,
    // whose remainder by 60 gives 45. Seconds are then dropped, not rounded, so 13:45:59.999 still
    // gives 13:45.
    AddTwoDigits(text, ms / 3'600'000);
    AppendUtf8(text, separator);
    AddTwoDigits(text, ms / 60'000 % 60);
    return text;
}

// Init finds each field by its key, so the order here matters only to code that compares whole
// lines.
std::string TTriggerTimer::Write(const TKestrumFile& File) const {
    std::string line = LineStart(File, "On timer", true);
    AddField(line, WriteString("$0002", GotoAction));
    AddField(line, WriteInteger("$0003", Interval));
    // The type is written as its ordinal: 0 for tttInterval and 1 for tttEveryDay.
    AddField(line, WriteInteger("$0192", static_cast<std::int64_t>(TimeTriggerType)));
    // Only hours and minutes are written, so 13:45:30 goes out as 13:45, or as 13.45 under a "."
    // separator, and the seconds are lost.
    AddField(line,
             WriteString("$0193", TimeOfDayText(EveryDayAt, RegionalSettings(File).TimeSeparator)));
    return line;
}

void TTriggerTimer::Init(const TKestrumFile& File, const std::vector<std::string>& Properties) {
    GotoAction = AsString("$0002", Properties);
    Interval = AsInteger("$0003", Properties, -1);
    // An ordinal that the enumeration lacks reads as the class's default, so
    // that form-file text can name it.
    TimeTriggerType =
        EnumOrDefault(AsInteger("$0192", Properties, 0), TTimeTriggerType::tttInterval);
    // An absent or empty time field leaves EveryDayAt as it was. Any other text is parsed with the
    // file's separator, so "13:45" fails where the separator is ".".
    std::optional<std::string_view> time = FieldValue("$0193", Properties);
    if (time && !time->empty())
        EveryDayAt = StrToTime(Utf8ToUtf16(*time), RegionalSettings(File));
}

bool TTriggerTimer::References(std::string_view Name) const {
    return RefersTo(Name, GotoAction);
}

// ---- TTriggerClearScreen ----

ClassDecl TTriggerClearScreen::Published() {
    return {"TTriggerClearScreen", {Prop("AlsoSearch", &TTriggerClearScreen::AlsoSearch)}};
}

std::string TTriggerClearScreen::Write(const TKestrumFile& File) const {
    std::string line = LineStart(File, "Clear Screen", true, false);
    AddField(line, WriteBool("$0190", AlsoSearch));
    return line;
}

// The false default means a line without the field clears a value that was set before.
void TTriggerClearScreen::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    AlsoSearch = AsBoolean("$0190", Properties, false);
}

// ---- TTriggerServerMessage ----

ClassDecl TTriggerServerMessage::Published() {
    return {"TTriggerServerMessage", {Prop("ActionValue", &TTriggerServerMessage::ActionValue)}};
}

std::string TTriggerServerMessage::Write(const TKestrumFile& File) const {
    std::string line = LineStart(File, "Ferrolink Message", true);
    AddField(line, WriteString("$0002", ActionValue));
    return line;
}

// An absent field sets ActionValue to an empty string, replacing any earlier value.
void TTriggerServerMessage::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    ActionValue = AsString("$0002", Properties);
}

// ---- TTriggerNetworkDetection ----

ClassDecl TTriggerNetworkDetection::Published() {
    return {"TTriggerNetworkDetection",
            {Prop("GotoAction", &TTriggerNetworkDetection::GotoAction)}};
}

std::string TTriggerNetworkDetection::Write(const TKestrumFile& File) const {
    std::string line = LineStart(File, "On Network Detection", true);
    AddField(line, WriteString("$0002", GotoAction));
    return line;
}

void TTriggerNetworkDetection::Init(const TKestrumFile&,
                                    const std::vector<std::string>& Properties) {
    GotoAction = AsString("$0002", Properties);
}

bool TTriggerNetworkDetection::References(std::string_view Name) const {
    return RefersTo(Name, GotoAction);
}

// ---- TTriggerFocusTable ----

ClassDecl TTriggerFocusTable::Published() {
    return {"TTriggerFocusTable", {Prop("Table", &TTriggerFocusTable::Table)}};
}

std::string TTriggerFocusTable::Write(const TKestrumFile& File) const {
    std::string line = LineStart(File, "Focus table", true);
    AddField(line, WriteString("$0230", Table));
    return line;
}

void TTriggerFocusTable::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    Table = AsString("$0230", Properties);
}

bool TTriggerFocusTable::References(std::string_view Name) const {
    return RefersTo(Name, Table);
}

// ---- TTriggerScan ----

ClassDecl TTriggerScan::Published() {
    return {"TTriggerScan",
            {
                Prop("GotoAction", &TTriggerScan::GotoAction),
                Prop("AutoDeactivate", &TTriggerScan::AutoDeactivate),
            }};
}

std::string TTriggerScan::Write(const TKestrumFile& File) const {
    std::string line = LineStart(File, "Scan", false);
    AddField(line, WriteBool("$0215", AutoDeactivate));
    AddField(line, WriteString("$0002", GotoAction));
    return line;
}

void TTriggerScan::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    GotoAction = AsString("$0002", Properties);
}

bool TTriggerScan::References(std::string_view Name) const {
    return RefersTo(Name, GotoAction);
}

// ---- The triggers without properties of their own ----

std::string TTriggerUsbSync::Write(const TKestrumFile& File) const {
    // These kinds add no fields of their own, so the line is only what LineStart writes.
    return LineStart(File, "UsbSync", false);
}

std::string TTriggerCheckVersion::Write(const TKestrumFile& File) const {
    return LineStart(File, "CheckVersion", false);
}

std::string TTriggerComPort::Write(const TKestrumFile& File) const {
    return LineStart(File, "ComPort", false);
}

// ---- TTriggerUnknown ----

ClassDecl TTriggerUnknown::Published() {
    return {"TTriggerUnknown", {Prop("Text", &TTriggerUnknown::Text)}};
}

// File is ignored, so not even the file's settings can change the kept line.
std::string TTriggerUnknown::Write(const TKestrumFile&) const {
    return Text;
}

} // namespace ferro
