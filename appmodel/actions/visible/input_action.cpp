/*
 * Converts an input action between its published form-file properties and its field line for
 * terminals. Write appends a fixed sequence of keyed fields after the line head and geometry. Init
 * reads the same keys back from the split properties and falls back to a default for each key. The
 * input type has no single field: it goes out as three flags, a type text under "$0137" and a
 * multi-line flag, and ReadInputType rebuilds it from those. kInputTypeTexts, indexed by the
 * enumeration, supplies both the "$0137" text and the AdditionalInfo text.
 */
#include "appmodel/actions/visible/input_action.h"

#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"

#include <array>

namespace ferro {

namespace {

// One row per input type: Line is what Write puts under "$0137" and what ReadInputType matches,
// and Info is what AdditionalInfo returns. The two differ for several kinds.
struct TInputTypeTexts {
    std::string_view Line; // under "$0137"
    std::string_view Info; // AdditionalInfo
};

// In the order of the enumeration; "SIgnature" is the design tool's text.
constexpr std::array<TInputTypeTexts, 12> kInputTypeTexts = {{
    {"Nothing", "AlphaNumeric"},
    {"Nothing", "Alpha"},
    {"Nothing", "Numeric"},
    {"NumbersOnly", "NumericOnly"},
    {"Date", "Date"},
    {"Time", "Time"},
    {"Calendar", "Calendar"},
    {"Check", "Check"},
    {"DropDown", "DropDown"},
    {"Signature", "SIgnature"},
    {"Toggle", "Toggle"},
    {"Nothing", "Multiline"},
}};

// Indexes the table by the enumerator's value. A value past the last row, which no named
// enumerator has, falls back to row 0 and so reads as the alpha-numeric texts.
const TInputTypeTexts& TextsOf(TInputType type) {
    const auto index = static_cast<std::size_t>(type);
    return kInputTypeTexts[index < kInputTypeTexts.size() ? index : 0];
}

// The input type of a line: the type text first, then the multi-line,
// alpha and numeric flags; "$0009" is not consulted.
TInputType ReadInputType(const std::vector<std::string>& properties) {
    // Only the kinds whose line text is distinct are tried by text. The four kinds that share
    // "Nothing" are left out, so a line with "$0137Nothing" always falls through to the flags
    // below.
    static constexpr TInputType kByText[] = {
        TInputType::itDate,   TInputType::itTime,        TInputType::itCalendar,
        TInputType::itCheck,  TInputType::itDropDown,    TInputType::itSignature,
        TInputType::itToggle, TInputType::itNumbersOnly,
    };
    // Compared exactly, case included: "date" matches nothing and falls through to the flags, as
    // the tests expect.
    const std::string text = AsString("$0137", properties);
    for (TInputType type : kByText)
        if (text == TextsOf(type).Line)
            return type;
    // The flags are tried in a fixed order and the first one set wins, so a line with both
    // "$00111" and "$00101" gives itAlpha. When none is "1" the result is itAlphaNumeric, whatever
    // "$0009" holds.
    if (AsString("$0145", properties) == "1")
        return TInputType::itMultiline;
    if (AsString("$0011", properties) == "1")
        return TInputType::itAlpha;
    if (AsString("$0010", properties) == "1")
        return TInputType::itNumeric;
    return TInputType::itAlphaNumeric;
}

} // namespace

std::string_view InputTypeText(TInputType Type) {
    return TextsOf(Type).Line;
}

// The published properties and how the form text stores them. ChangeGoto and MissmatchGoto are
// stored only while their enabling flag is true, and DropDown only for the drop-down type,
// although Write always puts all three in the line. VoiceRecognition is never stored. Multiline is
// a legacy property with only a setter, so older text can still set it.
ClassDecl TActionInput::Published() {
    using A = TActionInput;
    using V = TKestrumVisibleAction;
    return {"TActionInput",
            {
                Prop("StyleName", &A::StyleName),
                Prop("Color", &A::Color),
                Prop("TextColor", &A::TextColor),
                Prop("TextSize", &A::TextSize),
                Prop("TextName", &V::TextName, &V::SetTextName),
                Prop("TextBold", &A::TextBold),
                Prop("Alignment", &A::Alignment),
                Prop("ClearData", &A::ClearData, Default(false)),
                Prop("EnableScanner", &A::EnableScanner, Default(false)),
                Prop("MinCharacters", &A::MinCharacters),
                Prop("MaxCharacters", &A::MaxCharacters),
                Prop("AutoNext", &A::AutoNext, Default(false)),
                Prop("InputType", &A::InputType),
                Prop("DeleteBegin", &A::DeleteBegin, Default(0)),
                Prop("DeleteEnd", &A::DeleteEnd, Default(0)),
                Prop("RequiredPrefix", &A::RequiredPrefix),
                Prop("RequiredPostfix", &A::RequiredPostfix),
                Prop("CheckInput", &A::CheckInput),
                Prop("ChangeGotoEnabled", &A::ChangeGotoEnabled, Default(false)),
                Prop("ChangeGoto", &A::ChangeGoto, StoredIf(&A::StoresChangeGoto)),
                Prop("MissmatchGotoEnabled", &A::MissmatchGotoEnabled, Default(false)),
                Prop("MissmatchGoto", &A::MissmatchGoto, StoredIf(&A::StoresMissmatchGoto)),
                Prop("IsPassword", &A::IsPassword, Default(false)),
                Prop("IsButton", &A::IsButton, Default(false)),
                Prop("ReadOnly", &A::ReadOnly, Default(false)),
                Prop("VoiceRecognition", &A::VoiceRecognition, NotStored),
                Prop("Multiline", &A::Multiline, &A::SetMultiline, Legacy),
                Prop("CheckGroup", &A::CheckGroup, Default(0)),
                Prop("DropDown", &A::DropDown, StoredIf(&A::StoresDropDown)),
                Prop("UseSystemFormat", &A::UseSystemFormat, Default(false)),
                Prop("Async", &A::Async, Default(false)),
                Prop("UpperCase", &A::UpperCase, Default(false)),
                Prop("KeepAspect", &V::KeepAspect, Default(false)),
                Prop("Anchor", &V::Anchor, Default(TAnchor::anCenter)),
                Prop("RoundCorners", &A::RoundCorners, Default(false)),
            }};
}

// Called when older form text carries Multiline. True overrides whatever InputType was read before
// it: "InputType = itDate" followed by "Multiline = True" gives itMultiline. False keeps the
// earlier type, so itTime stays itTime.
void TActionInput::SetMultiline(bool Value) {
    if (Value)
        InputType = TInputType::itMultiline;
}

std::string TActionInput::Write(const TKestrumFile& File) const {
    // The field order is fixed and is not sorted by key; the tests compare whole lines, so moving
    // a field changes the output. The type is written redundantly: itMultiline, for example, gives
    // "$00090", "$00100", "$00110", "$0137Nothing" and "$01451".
    return LineHead(File, true) + GeometryFields() +
           JoinFields(
               {
                   WriteColor("$0005", Color),
                   WriteInteger("$0006", TextSize),
                   WriteString("$0182", TextName()),
                   WriteBool("$0007", TextBold),
                   WriteColor("$0008", TextColor),
                   WriteBool("$0009", InputType == TInputType::itAlphaNumeric),
                   WriteBool("$0010", InputType == TInputType::itNumeric),
                   WriteBool("$0011", InputType == TInputType::itAlpha),
                   WriteInteger("$0012", MaxCharacters),
                   WriteInteger("$0013", MinCharacters),
                   WriteString("$0014", RequiredPrefix),
                   WriteString("$0015", RequiredPostfix),
                   WriteInteger("$0016", DeleteBegin),
                   WriteInteger("$0017", DeleteEnd),
                   WriteBool("$0070", ClearData),
                   WriteInteger("$0080", static_cast<int>(Alignment)),
                   WriteBool("$0116", CheckInput),
                   WriteBool("$0117", MissmatchGotoEnabled),
                   WriteString("$0118", MissmatchGoto),
                   WriteBool("$0164", ChangeGotoEnabled),
                   WriteString("$0165", ChangeGoto),
                   WriteBool("$0123", EnableScanner),
                   WriteBool("$0124", IsPassword),
                   WriteBool("$0127", Transparent()),
                   WriteBool("$0132", IsButton),
                   WriteBool("$0250", ReadOnly),
                   WriteString("$0137", InputTypeText(InputType)),
                   WriteBool("$0145", InputType == TInputType::itMultiline),
                   WriteBool("$0159", UseSystemFormat),
                   WriteInteger("$0155", CheckGroup),
                   WriteString("$0158", DropDown),
                   WriteBool("$0191", UpperCase),
                   WriteBool("$0232", RoundCorners),
                   WriteBool("$0187", KeepAspect),
                   WriteInteger("$0188", static_cast<int>(Anchor)),
                   WriteInteger("$0264", AutoNext ? 1 : 0),
                   WriteBool("$0178", Async),
               },
               false);
}

// Keys absent from the line take the defaults given here, which differ from InitNew's.
// MinCharacters, MaxCharacters, TextSize and CheckGroup read as -1, and DeleteBegin and DeleteEnd
// read as 0.
void TActionInput::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    InitGeometry(Properties);
    Color = AsColor("$0005", Properties);
    TextColor = AsColor("$0008", Properties);
    TextSize = AsInteger("$0006", Properties, -1);
    // TextName and transparency go through the base class setters rather than plain fields.
    SetTextName(AsString("$0182", Properties));
    TextBold = AsBoolean("$0007", Properties, false);
    SetTransparent(AsBoolean("$0127", Properties, false));
    // taLeftJustify is the fallback handed to AlignmentField.
    Alignment = AlignmentField(Properties, TAlignment::taLeftJustify);

    ClearData = AsBoolean("$0070", Properties, false);
    EnableScanner = AsBoolean("$0123", Properties, false);
    MinCharacters = AsInteger("$0013", Properties, -1);
    MaxCharacters = AsInteger("$0012", Properties, -1);
    // AutoNext is written as the integer 1 or 0 but read back as a boolean.
    AutoNext = AsBoolean("$0264", Properties, false);
    CheckInput = AsBoolean("$0116", Properties, false);
    MissmatchGotoEnabled = AsBoolean("$0117", Properties, false);
    MissmatchGoto = AsString("$0118", Properties);
    ChangeGotoEnabled = AsBoolean("$0164", Properties, false);
    ChangeGoto = AsString("$0165", Properties);
    RequiredPrefix = AsString("$0014", Properties);
    RequiredPostfix = AsString("$0015", Properties);
    DeleteBegin = AsInteger("$0016", Properties, 0);
    DeleteEnd = AsInteger("$0017", Properties, 0);
    IsPassword = AsBoolean("$0124", Properties, false);
    IsButton = AsBoolean("$0132", Properties, false);
    ReadOnly = AsBoolean("$0250", Properties, false);
    CheckGroup = AsInteger("$0155", Properties, -1);
    DropDown = AsString("$0158", Properties);
    UseSystemFormat = AsBoolean("$0159", Properties, false);
    UpperCase = AsBoolean("$0191", Properties, false);
    Async = AsBoolean("$0178", Properties, false);

    // The input type comes from "$0137", "$0145", "$0011" and "$0010" together rather than from
    // one key.
    InputType = ReadInputType(Properties);
    InitAspectAndAnchor(Properties);
    RoundCorners = AsBoolean("$0232", Properties, false);
}

// Sets up a newly created input. The file's input defaults are applied to alignment, text size,
// colours and boldness. The character limits and check group then get fixed starting values that a
// read line never gets as defaults.
void TActionInput::InitNew(const TKestrumFile& File) {
    ApplyControlDefaults(File.Defaults.Input, Alignment, TextSize, Color, TextColor, TextBold);
    MaxCharacters = 1000;
    MinCharacters = 1;
    CheckGroup = 0;
}

// The Info text of the type, such as "NumericOnly" for itNumbersOnly and "SIgnature" for
// itSignature.
std::string TActionInput::AdditionalInfo() const {
    return std::string(TextsOf(InputType).Info);
}

// An input offers a single value, under its action name.
void TActionInput::GetValues(std::vector<std::string>& Items) const {
    Items.push_back(ActionName());
}

} // namespace ferro
