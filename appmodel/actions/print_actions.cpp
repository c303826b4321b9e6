/*
 * Turns the print action and the trigger-switch action into their single '|'-separated line and
 * back. Write hands keyed fields to LogicActionLine, and Init reads the same keys from a split
 * line with the As* helpers; the tests check that a line read back and rewritten comes out
 * unchanged. Each list property travels in one field as a ';'-joined run of four entries per item.
 * TagList or TriggerList builds that run, and Init cuts it back into whole groups.
 */
#include "appmodel/actions/print_actions.h"

#include "appmodel/actions/logic_line.h"
#include "appmodel/definitions/print_labels.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"

namespace ferro {

// ---- TActionPrint ----

ClassDecl TActionPrint::Published() {
    using A = TActionPrint;
    // ActionValue is stored only while UseActionValue is set, and GoToError only while StopOnError
    // is off.
    return {
        "TActionPrint",
        {
            Prop("PrintType", &A::PrintType, Default(TPrintType::ptStream)),
            Prop("UseActionValue", &A::UseActionValue, Default(false)),
            Prop("ActionValue", &A::ActionValue,
                 StoredIf([](const A& a) { return a.UseActionValue; })),
            Prop("StaticValue", &A::StaticValue),
            Prop("LabelName", &A::LabelName),
            Prop("Tags", &A::Tags),
            Prop("IgnoreErrors", &A::IgnoreErrors, Default(false)),
            Prop("StopOnError", &A::StopOnError, Default(true)),
            Prop("GoToError", &A::GoToError, StoredIf([](const A& a) { return !a.StopOnError; })),
        }};
}

// Example: tags (enabled, Price, Scan.Price) and (disabled, Qty, no value) give
// 1;Price;Scan.Price;A;0;Qty;;B, the fourth entry being the letter ColumnLetter gives for the
// tag's index.
std::string TActionPrint::TagList() const {
    std::string out;
    for (int i = 0; i < Tags.Count(); ++i) {
        const TPrintTag& tag = Tags.Items(i);
        if (i > 0)
            out += ';';
        out += BoolToText(tag.Enabled);
        out += ';';
        out += tag.TagName;
        out += ';';
        out += tag.ActionValue;
        out += ';';
        out += ColumnLetter(i);
    }
    return out;
}

std::string TActionPrint::Write(const TKestrumFile& file) const {
    const TKestrumFile* holder = File();
    const TPrintLabel* label = (holder != nullptr ? *holder : file).Labels.FindLabel(LabelName);
    // FinalSeparator::Yes ends the line with '|'; the tests show the Input data/Output data pair
    // dropped when the file is not Ver3 compatible.
    return LogicActionLine(*this, file, IoFields::WhenVer3,
                           {
                               WriteInteger("$0273", static_cast<int>(PrintType)),
                               WriteString("$0001", LabelName),
                               WriteString("$0002", label != nullptr ? label->ComPort : ""),
                               WriteString("$0004", label != nullptr ? TagList() : ""),
                               WriteBool("$0274", UseActionValue),
                               WriteString("$0275", StaticValue),
                               WriteString("$0276", ActionValue),
                               WriteBool("$0217", IgnoreErrors),
                               WriteBool("$0253", StopOnError),
                               WriteString("$0241", GoToError),
                           },
                           FinalSeparator::Yes);
}

void TActionPrint::Init(const TKestrumFile&, const std::vector<std::string>& properties) {
    LabelName = AsString("$0001", properties);
    IgnoreErrors = AsBoolean("$0217", properties, false);
    StopOnError = AsBoolean("$0253", properties, true);
    GoToError = AsString("$0241", properties);
    // A non-numeric value, as in the tests' $0273x, ends up as ptStream.
    PrintType = EnumOrDefault(AsInteger("$0273", properties, 0), TPrintType::ptStream);
    UseActionValue = AsBoolean("$0274", properties, false);
    StaticValue = AsString("$0275", properties);
    ActionValue = AsString("$0276", properties);
    // Emptied first, so Init replaces the tags rather than adding to them.
    Tags.Clear();
    std::vector<std::string> entries = GetList(AsString("$0004", properties), ';');
    // Only whole groups of four count, so seven entries give one tag. The column letter in each
    // fourth entry is skipped because TagList derives it from the index, and Enabled is true only
    // for exactly 1.
    for (std::size_t k = 0; k + 4 <= entries.size(); k += 4) {
        TPrintTag& tag = Tags.Add();
        tag.Enabled = entries[k] == "1";
        tag.TagName = entries[k + 1];
        tag.ActionValue = entries[k + 2];
    }
}

// Points the error jump at the file's error screen only when the file names one.
void TActionPrint::InitNew(const TKestrumFile& file) {
    if (!file.ErrorScreen.empty())
        GoToError = file.ErrorScreen;
}

// ---- TActionSub ----

ClassDecl TActionSub::Published() {
    return {"TActionSub", {Prop("Triggers", &TActionSub::Triggers)}};
}

// Example: Scan activating and Clock deactivating give Scan;1;0;0;Clock;0;1;0.
std::string TActionSub::TriggerList() const {
    std::string out;
    for (int i = 0; i < Triggers.Count(); ++i) {
        const TTriggerProp& entry = Triggers.Items(i);
        if (i > 0)
            out += ';';
        out += entry.Name;
        out += ';';
        out += BoolToText(entry.Activate);
        out += ';';
        out += BoolToText(entry.Deactivate);
        out += ";0"; // a constant that terminals expect
    }
    return out;
}

std::string TActionSub::Write(const TKestrumFile& file) const {
    // No trailing '|' here, unlike the print action's line.
    return LogicActionLine(*this, file, IoFields::WhenVer3, {WriteString("$0001", TriggerList())},
                           FinalSeparator::No);
}

void TActionSub::Init(const TKestrumFile&, const std::vector<std::string>& properties) {
    std::vector<std::string> entries = GetList(AsString("$0001", properties), ';');
    // Whole groups of four as in TActionPrint::Init, with the constant fourth entry skipped; a
    // name containing ';' shifts the later entries, so the groups no longer line up.
    for (std::size_t k = 0; k + 4 <= entries.size(); k += 4) {
        TTriggerProp& entry = Triggers.Add();
        entry.Name = entries[k];
        entry.Activate = entries[k + 1] == "1";
        entry.Deactivate = entries[k + 2] == "1";
    }
}

} // namespace ferro
