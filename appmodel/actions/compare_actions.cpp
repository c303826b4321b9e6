/*
 * Implements the comparison, dialog and hold actions: their published properties for form-file
 * text, their single line for the terminals and the reading of that line back. Write packs each
 * property into a $-coded field through LogicActionLine, and Init reads the same codes with
 * defaults, so a written line reads back to equal values. The comparison also has design hooks.
 * InitNew takes the file's error screen, AfterAdded points empty jumps at the next action,
 * AddedBehind takes a preceding action's name, and References reports whether a name is used.
 */
#include "appmodel/actions/compare_actions.h"

#include "appmodel/actions/logic_line.h"
#include "appmodel/actions/operation_action.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"
#include "shared/text/string_utils.h"

namespace ferro {

// ---- TActionCompare ----

ClassDecl TActionCompare::Published() {
    using A = TActionCompare;
    // The true jump and both comparison switches are stored only for ctIf, and Cases only for
    // ctSwitch, so each type keeps the other type's settings out of form text.
    auto isIf = [](const A& a) { return a.CompareType == TCompareType::ctIf; };
    return {
        "TActionCompare",
        {
            Prop("CompareType", &A::CompareType, Default(TCompareType::ctIf)),
            Prop("UseActionValue1", &A::UseActionValue1, Default(false)),
            Prop("UseActionValue2", &A::UseActionValue2, Default(false)),
            Prop("ActionValue1", &A::ActionValue1,
                 StoredIf([](const A& a) { return a.UseActionValue1; })),
            Prop("ActionValue2", &A::ActionValue2,
                 StoredIf([](const A& a) { return a.UseActionValue2; })),
            Prop("StaticValue1", &A::StaticValue1),
            Prop("StaticValue2", &A::StaticValue2),
            Prop("GoToTrue", &A::GoToTrue, StoredIf(isIf)),
            Prop("GoToFalse", &A::GoToFalse),
            Prop("CompareNumeric", &A::CompareNumeric, Default(false), StoredIf(isIf)),
            Prop("CompareText", &A::CompareText, Default(false), StoredIf(isIf)),
            Prop("NumericOperator", &A::NumericOperator, StoredIf([](const A& a) {
                     // An operator is stored only while its comparison kind is on; a ctIf with
                     // CompareNumeric true writes NumericOperator even when it still holds the
                     // initial "=".
                     return a.CompareType == TCompareType::ctIf && a.CompareNumeric;
                 })),
            Prop("TextOperator", &A::TextOperator, StoredIf([](const A& a) {
                     return a.CompareType == TCompareType::ctIf && a.CompareText;
                 })),
            Prop("IsExpression", &A::IsExpression, Default(false)),
            Prop("Expression", &A::Expression),
            Prop("IgnoreErrors", &A::IgnoreErrors, Default(false)),
            Prop("StopOnError", &A::StopOnError, Default(true)),
            Prop("GoToError", &A::GoToError, StoredIf([](const A& a) { return !a.StopOnError; })),
            Prop("Cases", &A::Cases,
                 StoredIf([](const A& a) { return a.CompareType == TCompareType::ctSwitch; })),
        }};
}

std::string TActionCompare::Write(const TKestrumFile& file) const {
    // The line's field order is the order of this list, for example $0046 StaticValue1 before
    // $0047 ActionValue1. Expression and Cases pass through TextToLine so a CR LF becomes a blank.
    // The tests show input and output fields appearing unless the file sets Ver3Compatible to
    // False, and FinalSeparator::Yes ends the line with a separator.
    return LogicActionLine(*this, file, IoFields::WhenVer3,
                           {
                               WriteInteger("$0267", static_cast<int>(CompareType)),
                               WriteBool("$0045", UseActionValue1),
                               WriteString("$0046", StaticValue1),
                               WriteString("$0047", ActionValue1),
                               WriteBool("$0048", CompareNumeric),
                               WriteString("$0049", NumericOperator),
                               WriteBool("$0050", CompareText),
                               WriteString("$0051", TextOperator),
                               WriteBool("$0052", UseActionValue2),
                               WriteString("$0053", StaticValue2),
                               WriteString("$0054", ActionValue2),
                               WriteBool("$0167", IsExpression),
                               WriteString("$0168", TextToLine(Expression)),
                               WriteString("$0055", GoToTrue),
                               WriteString("$0056", GoToFalse),
                               WriteBool("$0217", IgnoreErrors),
                               WriteBool("$0253", StopOnError),
                               WriteString("$0241", GoToError),
                               WriteString("$0266", TextToLine(Cases)),
                           },
                           FinalSeparator::Yes);
}

void TActionCompare::Init(const TKestrumFile&, const std::vector<std::string>& properties) {
    // An absent $0267 field reads as 0, which is ctIf, and EnumOrDefault maps a number outside the
    // enumeration, such as 7, to ctIf; the tests show a malformed "$0267x" reading as ctIf too.
    CompareType = EnumOrDefault(AsInteger("$0267", properties, 0), TCompareType::ctIf);
    UseActionValue1 = AsBoolean("$0045", properties, false);
    UseActionValue2 = AsBoolean("$0052", properties, false);
    ActionValue1 = AsString("$0047", properties);
    ActionValue2 = AsString("$0054", properties);
    StaticValue1 = AsString("$0046", properties);
    StaticValue2 = AsString("$0053", properties);
    GoToTrue = AsString("$0055", properties);
    GoToFalse = AsString("$0056", properties);
    CompareNumeric = AsBoolean("$0048", properties, false);
    CompareText = AsBoolean("$0050", properties, false);
    // Absent operators read as empty, not as the member's initial "=".
    NumericOperator = AsString("$0049", properties);
    TextOperator = AsString("$0051", properties);
    IsExpression = AsBoolean("$0167", properties, false);
    Expression = AsString("$0168", properties);
    IgnoreErrors = AsBoolean("$0217", properties, false);
    // The fallback true matches both the member's initial value and its published Default.
    StopOnError = AsBoolean("$0253", properties, true);
    GoToError = AsString("$0241", properties);
    Cases = AsString("$0266", properties);
}

// Only a nonempty error screen replaces GoToError.
void TActionCompare::InitNew(const TKestrumFile& file) {
    if (!file.ErrorScreen.empty())
        GoToError = file.ErrorScreen;
}

void TActionCompare::AfterAdded(int position) {
    TActionsContainer* container = Container();
    // Returns early when there is no container, the position is negative or the action is the last
    // one, so Actions(position + 1) stays in range. Example: with three actions and position 1,
    // the jumps take the name of the action at index 2.
    if (container == nullptr || position < 0 || position + 1 >= container->Count())
        return;
    const std::string& next = container->Actions(position + 1).ActionName();
    // Only empty jumps are filled, so targets that are already set are kept.
    if (GoToTrue.empty())
        GoToTrue = next;
    if (GoToFalse.empty())
        GoToFalse = next;
}

void TActionCompare::AddedBehind(TKestrumAction& action) {
    // The input action is a visible class of its own, known by its class
    // name.
    if (dynamic_cast<const TActionOperation*>(&action) != nullptr ||
        action.ClassName() == "TActionInput")
        ActionValue1 = action.ActionName();
}

// The action values count only while their Use flag is on, while the jumps always count; the
// expression needs a whole-word match, so "Qt" is not found in "Qty+1".
bool TActionCompare::References(std::string_view name) const {
    return (UseActionValue1 && RefersTo(name, ActionValue1)) ||
           (UseActionValue2 && RefersTo(name, ActionValue2)) || RefersTo(name, GoToTrue) ||
           RefersTo(name, GoToFalse) || PosWholeWord(name, Expression) > 0;
}

// ---- TActionDialog ----

ClassDecl TActionDialog::Published() {
    using A = TActionDialog;
    return {"TActionDialog",
            {
                Prop("UseActionValue", &A::UseActionValue, Default(false)),
                Prop("ActionValue", &A::ActionValue),
                Prop("StaticValue", &A::StaticValue),
                Prop("DialogType", &A::DialogType),
                Prop("GoToTrue", &A::GoToTrue),
                Prop("GoToFalse", &A::GoToFalse),
            }};
}

std::string TActionDialog::Write(const TKestrumFile& file) const {
    return LogicActionLine(*this, file, IoFields::WhenVer3,
                           {
                               WriteBool("$0045", UseActionValue),
                               WriteString("$0046", StaticValue),
                               WriteString("$0047", ActionValue),
                               WriteInteger("$0257", static_cast<int>(DialogType)),
                               WriteString("$0055", GoToTrue),
                               WriteString("$0056", GoToFalse),
                           },
                           FinalSeparator::Yes);
}

void TActionDialog::Init(const TKestrumFile&, const std::vector<std::string>& properties) {
    // The fallback -1 lies outside the enumeration, so an absent $0257 field gets the same dtOk as
    // an unknown number such as 9.
    DialogType = EnumOrDefault(AsInteger("$0257", properties, -1), TDialogType::dtOk);
    UseActionValue = AsBoolean("$0045", properties, false);
    ActionValue = AsString("$0047", properties);
    StaticValue = AsString("$0046", properties);
    GoToTrue = AsString("$0055", properties);
    GoToFalse = AsString("$0056", properties);
}

// Offers the dialog's own name as the one value it provides.
void TActionDialog::GetValues(std::vector<std::string>& items) const {
    items.push_back(ActionName());
}

bool TActionDialog::References(std::string_view name) const {
    return (UseActionValue && RefersTo(name, ActionValue)) || RefersTo(name, GoToTrue) ||
           RefersTo(name, GoToFalse);
}

// ---- TActionHold ----

std::string TActionHold::Write(const TKestrumFile&) const {
    // The line joins name and identifier with kFieldSeparator only, with no trailing separator and
    // no input or output fields, whatever Ver3Compatible is.
    return ActionName() + kFieldSeparator + ActionId;
}

} // namespace ferro
