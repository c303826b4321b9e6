/*
 * Converts the operation action between its enumerated Operation and the terminal line, which
 * carries one flag per operation or group and many filler values. Published lists the form-file
 * properties, and the Stores predicates decide which of them reach form text. Write emits every
 * field for every operation and puts fillers where a value is empty or belongs to another group.
 * Init starts from the number under "$0269", lets the flags override it in a fixed priority, and
 * returns early for the table, row and column groups. actionOperation_ keeps the older element
 * word, which SetActionOperation, StoresColor, References and Assign all use.
 */
#include "appmodel/actions/operation_action.h"

#include "appmodel/actions/logic_line.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"
#include "shared/text/string_utils.h"

#include <array>
#include <utility>

namespace ferro {

namespace {

using Op = TOperationType;

// Both lookups scan this table in order and return the first match, so each word and each
// operation appears only once.
constexpr std::array<std::pair<std::string_view, Op>, 8> kElementWords = {{
    {"Clear", Op::otClearActions},
    {"Show", Op::otShow},
    {"Hide", Op::otHide},
    {"Enable", Op::otEnable},
    {"Disable", Op::otDisable},
    {"Color", Op::otSetColor},
    {"TextColor", Op::otSetTextColor},
    {"SetValues", Op::otSetValues},
}};

// The catch-all flag of the older layout: every operation but the text,
// table, row and column groups.
bool CatchAll(Op op) {
    // Depends on the order of the enumeration: otNone and everything from otSetting onward is
    // catch-all. For example, otMath (2) gives false and otBarcode (11) gives true, so reordering
    // the enumeration changes the written lines.
    return op == Op::otNone || op >= Op::otSetting;
}

// The general flag: everything but the table, row and column groups.
bool General(Op op) {
    return op != Op::otTable && op != Op::otRow && op != Op::otColumn;
}

} // namespace

// Returns an empty view for any operation outside the table.
std::string_view ElementWord(TOperationType operation) {
    for (const auto& [word, op] : kElementWords)
        if (op == operation)
            return word;
    return {};
}

// Only an exact match counts, with case; empty text gives nullopt.
std::optional<TOperationType> ElementOperation(std::string_view text) {
    for (const auto& [word, op] : kElementWords)
        if (word == text)
            return op;
    return std::nullopt;
}

// The properties marked Legacy are read through their setters but never written, and each StoredIf
// ties a property to its storing rule.
ClassDecl TActionOperation::Published() {
    using A = TActionOperation;
    return {
        "TActionOperation",
        {
            Prop("TableName", &A::TableName),
            Prop("ColumnName", &A::ColumnName),
            Prop("UseRowActionValue", &A::UseRowActionValue, &A::SetUseRowActionValue, Legacy),
            Prop("RowActionValue", &A::RowActionValue, &A::SetRowActionValue, Legacy),
            Prop("RowStaticValue", &A::RowStaticValue, &A::SetRowStaticValue, Legacy),
            Prop("UseActionValue1", &A::UseActionValue1, Default(false)),
            Prop("UseActionValue2", &A::UseActionValue2, Default(false)),
            Prop("UseActionValue3", &A::UseActionValue3, Default(false)),
            Prop("ActionValue1", &A::ActionValue1,
                 StoredIf([](const A& a) { return a.UseActionValue1; })),
            Prop("ActionValue2", &A::ActionValue2,
                 StoredIf([](const A& a) { return a.UseActionValue2; })),
            Prop("ActionValue3", &A::ActionValue3,
                 StoredIf([](const A& a) { return a.UseActionValue3; })),
            Prop("StaticValue1", &A::StaticValue1),
            Prop("StaticValue2", &A::StaticValue2),
            Prop("StaticValue3", &A::StaticValue3),
            Prop("SendResultTo", &A::SendResultTo, StoredIf(&A::StoresSendResultTo)),
            Prop("Operation", &A::Operation),
            Prop("Operator1", &A::Operator1),
            Prop("TextFrom", &A::TextFrom, StoredIf(&A::StoresTextPosition)),
            Prop("TextStart", &A::TextStart, StoredIf(&A::StoresTextPosition)),
            Prop("TextEnd", &A::TextEnd, StoredIf(&A::StoresTextPosition)),
            Prop("ActionOperation", &A::ActionOperation, &A::SetActionOperation, Legacy),
            Prop("ActionToOperateOn", &A::ActionToOperateOn),
            Prop("ShowDialog", &A::ShowDialog, Default(true)),
            Prop("Expression", &A::Expression, StoredIf([](const A& a) {
                     // Expression is kept only where an operation uses it, namely the expression
                     // and the regular expression.
                     return a.Operation == Op::otExpression || a.Operation == Op::otRegEx;
                 })),
            Prop("Color", &A::Color, StoredIf(&A::StoresColor)),
            Prop("UsePropValue", &A::UsePropValue, Default(false)),
            Prop("PropValue", &A::PropValue),
            Prop("UseValueForOperate", &A::UseValueForOperate, Default(false)),
            Prop("ExportWithHeader", &A::ExportWithHeader, StoredIf(&A::StoresExport)),
            Prop("Overwrite", &A::Overwrite, StoredIf(&A::StoresExport)),
            Prop("Search", &A::Search),
            Prop("IsExpression", &A::IsExpression, &A::SetIsExpression, Legacy),
            Prop("IgnoreErrors", &A::IgnoreErrors, Default(false)),
            Prop("StopOnError", &A::StopOnError, Default(true)),
            Prop("GoToError", &A::GoToError, StoredIf([](const A& a) { return !a.StopOnError; })),
        }};
}

// The text is always kept, but only one of the eight words changes Operation. "Nothing" or any
// other text leaves it alone, so when form text is read, whichever of ActionOperation and
// Operation comes later wins.
void TActionOperation::SetActionOperation(const std::string& Value) {
    actionOperation_ = Value;
    if (std::optional<Op> op = ElementOperation(Value))
        Operation = *op;
}

void TActionOperation::SetIsExpression(bool Value) {
    // False does nothing, so IsExpression = False never resets an operation.
    if (Value)
        Operation = Op::otExpression;
}

void TActionOperation::Assign(const TPersistent& Source) {
    // The base copies the published properties first, then the private word is copied directly, so
    // the source's Operation stays in place.
    TKestrumAction::Assign(Source);
    if (const auto* source = dynamic_cast<const TActionOperation*>(&Source))
        actionOperation_ = source->actionOperation_;
}

// The element operations and translate produce no result. A table stores the result only for
// "Export", and a row only for "Num of Rows" with a capital R, so the filler "Num of rows" gives
// false.
bool TActionOperation::StoresSendResultTo() const {
    switch (Operation) {
    case Op::otTranslate:
    case Op::otClearActions:
    case Op::otShow:
    case Op::otHide:
    case Op::otEnable:
    case Op::otDisable:
    case Op::otSetValues:
        return false;
    case Op::otTable:
        return Operator1 == "Export";
    case Op::otRow:
        return Operator1 == "Num of Rows";
    default:
        return true;
    }
}

bool TActionOperation::StoresTextPosition() const {
    // The start, end and direction apply only to a text copy or a text deletion.
    return Operation == Op::otTextCopy || (Operation == Op::otText && Operator1 == "Delete");
}

bool TActionOperation::StoresColor() const {
    // The older word alone is enough: "Color" stored with Operation otNone still stores Color.
    return Operation == Op::otSetColor || Operation == Op::otSetTextColor ||
           actionOperation_ == "Color" || actionOperation_ == "TextColor";
}

bool TActionOperation::StoresExport() const {
    return Operation == Op::otExport || (Operation == Op::otTable && Operator1 == "Export");
}

// Every field is written for every operation, always in the same order, and Init relies on the
// flags among them.
std::string TActionOperation::Write(const TKestrumFile& file) const {
    const Op op = Operation;
    // Returns a reference either to the value or to the action's own name. A new action named
    // "Calc" therefore writes Calc under "$0032", "$0044", "$0105" and "$0237".
    auto ownNameWhenEmpty = [this](const std::string& value) -> const std::string& {
        return value.empty() ? ActionName() : value;
    };
    // An operation outside the group writes the filler: otMath with "*" writes "$0034*", and every
    // other operation writes "$0034+".
    auto operatorOr = [&](Op group, std::string_view filler) {
        return op == group ? Operator1 : std::string(filler);
    };
    // IoFields::WhenVer3 adds the "Input data|Output data" pair only for Ver3Compatible files, and
    // the line ends with a separator. The third value is written twice: "$0101" to "$0103" for the
    // row reader, with ActionValue3 as it is, and "$0235" to "$0237" for the table reader, with
    // the own name as filler.
    return LogicActionLine(
        *this, file, IoFields::WhenVer3,
        {
            WriteInteger("$0269", static_cast<int>(op)),
            WriteString("$0029", SendResultTo),
            WriteBool("$0030", UseActionValue1),
            WriteString("$0031", StaticValue1),
            WriteString("$0032", ownNameWhenEmpty(ActionValue1)),
            WriteBool("$0033", op == Op::otMath),
            WriteString("$0034", operatorOr(Op::otMath, "+")),
            WriteBool("$0035", op == Op::otText),
            WriteString("$0036", operatorOr(Op::otText, "Add")),
            WriteBool("$0037", CatchAll(op)),
            WriteBool("$0038", op == Op::otTextSize),
            WriteBool("$0039", op == Op::otTextCopy),
            WriteInteger("$0040", TextStart),
            WriteInteger("$0041", TextEnd),
            WriteBool("$0115", TextFrom == TTextFrom::tfEnd),
            WriteBool("$0042", UseActionValue2),
            WriteString("$0043", StaticValue2),
            WriteString("$0044", ownNameWhenEmpty(ActionValue2)),
            WriteString("$0093", TableName),
            WriteBool("$0094", General(op)),
            WriteBool("$0095", op == Op::otTable),
            WriteString("$0096", operatorOr(Op::otTable, "Delete")),
            WriteBool("$0097", op == Op::otRow),
            // The filler is written with a small "r"; the reader looks for
            // a capital one. Terminals rely on both.
            WriteString("$0098", operatorOr(Op::otRow, "Num of rows")),
            WriteBool("$0099", op == Op::otColumn),
            WriteString("$0100", operatorOr(Op::otColumn, "Sum")),
            WriteString("$0101", StaticValue3),
            WriteBool("$0102", UseActionValue3),
            WriteString("$0103", ActionValue3),
            WriteString("$0104", op == Op::otColumn ? ColumnName : std::string("Row Number")),
            WriteString("$0105", ownNameWhenEmpty(SendResultTo)),
            WriteString("$0143", ActionToOperateOn),
            WriteColor("$0005", Color),
            WriteBool("$0167", op == Op::otExpression),
            WriteBool("$0268", op == Op::otRegEx),
            WriteString("$0168", TextToLine(Expression)),
            WriteBool("$0166", ShowDialog),
            WriteBool("$0235", UseActionValue3),
            WriteString("$0236", StaticValue3),
            WriteString("$0237", ownNameWhenEmpty(ActionValue3)),
            WriteString("$0144", ElementWord(op)),
            WriteBool("$0172", UseValueForOperate),
            WriteBool("$0169", UsePropValue),
            WriteString("$0170", PropValue),
            WriteBool("$0183", op == Op::otTranslate),
            WriteString("$0184", Search),
            WriteBool("$0185", op == Op::otSetting),
            WriteBool("$0186", op == Op::otBarcode),
            WriteBool("$0240", ExportWithHeader),
            WriteBool("$0258", Overwrite),
            WriteBool("$0189", op == Op::otParameter),
            WriteBool("$0243", op == Op::otSpeechToText),
            WriteBool("$0244", op == Op::otOCR),
            WriteBool("$0252", op == Op::otDownload),
            WriteBool("$0256", op == Op::otScan),
            WriteBool("$0217", IgnoreErrors),
            WriteBool("$0253", StopOnError),
            WriteString("$0241", GoToError),
        },
        FinalSeparator::Yes);
}

void TActionOperation::Init(const TKestrumFile&, const std::vector<std::string>& properties) {
    // Only the exact text "1" counts, so a missing field reads as false.
    auto flag = [&](std::string_view code) { return AsString(code, properties) == "1"; };
    // A missing start or end reads -1, not the member default of 1.
    auto readTextPosition = [&] {
        TextFrom = flag("$0115") ? TTextFrom::tfEnd : TTextFrom::tfBeginning;
        TextStart = AsInteger("$0040", properties, -1);
        TextEnd = AsInteger("$0041", properties, -1);
    };

    // A missing or empty field leaves ShowDialog as it was, true by default.
    if (std::optional<std::string_view> value = FieldValue("$0166", properties);
        value && !value->empty())
        ShowDialog = *value == "1";
    // The error fields are read before any group returns, so every operation gets them.
    IgnoreErrors = AsBoolean("$0217", properties, false);
    StopOnError = AsBoolean("$0253", properties, true);
    GoToError = AsString("$0241", properties);
    // A number outside the enumeration reads as otNone. The flags below may still replace this
    // value.
    Operation = EnumOrDefault(AsInteger("$0269", properties, 0), Op::otNone);

    // The table flag takes priority over every other flag. Its branch returns before the general
    // values, so ActionValue1 and SendResultTo stay unread for tables.
    if (flag("$0095")) {
        Operation = Op::otTable;
        Operator1 = AsString("$0096", properties);
        TableName = AsString("$0093", properties);
        ExportWithHeader = AsBoolean("$0240", properties, false);
        Overwrite = AsBoolean("$0258", properties, false);
        UseActionValue3 = AsBoolean("$0235", properties, false);
        StaticValue3 = AsString("$0236", properties);
        ActionValue3 = AsString("$0237", properties);
        return;
    }
    if (flag("$0097")) {
        Operation = Op::otRow;
        Operator1 = AsString("$0098", properties);
        TableName = AsString("$0093", properties);
        UseActionValue3 = AsBoolean("$0102", properties, false);
        ActionValue3 = AsString("$0103", properties);
        StaticValue3 = AsString("$0101", properties);
        // The filler "Num of rows" with a small r does not match, so a line written for another
        // operation never supplies a result target here.
        if (Operator1 == "Num of Rows")
            SendResultTo = AsString("$0105", properties);
        return;
    }
    if (flag("$0099")) {
        Operation = Op::otColumn;
        Operator1 = AsString("$0100", properties);
        TableName = AsString("$0093", properties);
        ColumnName = AsString("$0104", properties);
        SendResultTo = AsString("$0105", properties);
        return;
    }

    // Every operation outside the three groups reads these fields. SetActionOperation may already
    // set Operation from the element word before the flag chain runs.
    UseActionValue1 = AsBoolean("$0030", properties, false);
    UseActionValue2 = AsBoolean("$0042", properties, false);
    ActionValue1 = AsString("$0032", properties);
    ActionValue2 = AsString("$0044", properties);
    StaticValue1 = AsString("$0031", properties);
    StaticValue2 = AsString("$0043", properties);
    SendResultTo = AsString("$0029", properties);
    SetActionOperation(AsString("$0144", properties));
    ActionToOperateOn = AsString("$0143", properties);
    UseValueForOperate = AsBoolean("$0172", properties, false);
    Color = AsColor("$0005", properties);

    // The first flag that is set wins. For example, number 2 with "$01831" reads as otTranslate.
    if (flag("$0167")) {
        Operation = Op::otExpression;
        Expression = AsString("$0168", properties);
    } else if (flag("$0185")) {
        Operation = Op::otSetting;
        Search = AsString("$0184", properties);
    } else if (flag("$0189")) {
        Operation = Op::otParameter;
    } else if (flag("$0243")) {
        Operation = Op::otSpeechToText;
    } else if (flag("$0244")) {
        Operation = Op::otOCR;
    } else if (flag("$0256")) {
        Operation = Op::otScan;
    } else if (flag("$0252")) {
        Operation = Op::otDownload;
    } else if (flag("$0234")) {
        // An older flag: the operation read so far stays.
    } else if (flag("$0183")) {
        Operation = Op::otTranslate;
        Search = AsString("$0184", properties);
    } else if (flag("$0186")) {
        Operation = Op::otBarcode;
    } else if (flag("$0037")) {
        // The regular expression and the export have no flag of their own
        // and no element word: they keep the number they were written with.
        std::optional<Op> element = ElementOperation(AsString("$0144", properties));
        // An element word wins. Without one, only otRegEx and otExport keep the number they were
        // read with, and anything else, such as 11 with no barcode flag, becomes otNone.
        if (element)
            Operation = *element;
        else if (Operation == Op::otRegEx)
            Expression = AsString("$0168", properties);
        else if (Operation == Op::otExport) {
            TableName = AsString("$0093", properties);
            ExportWithHeader = AsBoolean("$0240", properties, false);
            Overwrite = AsBoolean("$0258", properties, false);
        } else
            Operation = Op::otNone;
    } else if (flag("$0038")) {
        Operation = Op::otTextSize;
    } else if (flag("$0033")) {
        Operation = Op::otMath;
        Operator1 = AsString("$0034", properties);
    } else if (flag("$0035")) {
        Operation = Op::otText;
        Operator1 = AsString("$0036", properties);
        readTextPosition();
    } else if (flag("$0039")) {
        Operation = Op::otTextCopy;
        readTextPosition();
    }
}

void TActionOperation::GetValues(std::vector<std::string>& items) const {
    items.push_back(ActionName());
}

// Only a non-empty error screen of the file is taken over.
void TActionOperation::InitNew(const TKestrumFile& file) {
    if (!file.ErrorScreen.empty())
        GoToError = file.ErrorScreen;
}

// The added action is ignored; the result target becomes this action's own name.
void TActionOperation::AddedBehind(TKestrumAction&) {
    SendResultTo = ActionName();
}

bool TActionOperation::References(std::string_view name) const {
    // A value field refers to another action only while its Use flag is set.
    if ((UseActionValue3 && RefersTo(name, ActionValue3)) ||
        (UseActionValue1 && RefersTo(name, ActionValue1)) ||
        (UseActionValue2 && RefersTo(name, ActionValue2)))
        return true;
    // The action's own name in SendResultTo is not counted, so AddedBehind does not make an action
    // refer to itself.
    if (name != ActionName() && RefersTo(name, SendResultTo))
        return true;
    // ActionToOperateOn and Expression are searched for the name as a whole word.
    if (RefersTo(name, Search) || PosWholeWord(name, ActionToOperateOn) > 0 ||
        PosWholeWord(name, Expression) > 0)
        return true;
    // Here ActionToOperateOn is read as a list separated by ';'. The word "Nothing" switches this
    // lookup off, while the whole-word search above still applies.
    return actionOperation_ != "Nothing" && GetItemIndex(ActionToOperateOn, ';', name) >= 0;
}

} // namespace ferro
