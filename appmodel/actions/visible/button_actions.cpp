/*
 * Gives the button and go-to actions their form-file properties, the action line each writes, and
 * the reading of that line back through Init. It also supplies the editor hooks for new actions,
 * summaries, references and translation. The button writes a head with the input/output pair, its
 * geometry, and then every coded field regardless of its flags. Init reads those fields back by
 * code, with a fallback for each absent one. The go-to action writes its target as a bare third
 * field and reads it back by position.
 */
#include "appmodel/actions/visible/button_actions.h"

#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"

namespace ferro {

// ---- TActionButton ----

ClassDecl TActionButton::Published() {
    using A = TActionButton;
    using V = TKestrumVisibleAction;
    // Properties with a Default are left out of form-file text at that value. ActionValue is
    // stored only while UseActionValue is true, and SendTo only while Value is non-empty.
    // TextName, KeepAspect and Anchor belong to the visible base, and TextName goes through its
    // setter.
    return {"TActionButton",
            {
                Prop("StyleName", &A::StyleName),
                Prop("Alignment", &A::Alignment),
                Prop("Color", &A::Color),
                Prop("Text", &A::Text),
                Prop("UseActionValue", &A::UseActionValue, Default(false)),
                Prop("ActionValue", &A::ActionValue, StoredIf(&A::StoresActionValue)),
                Prop("TextName", &V::TextName, &V::SetTextName),
                Prop("TextBold", &A::TextBold),
                Prop("TextColor", &A::TextColor),
                Prop("TextSize", &A::TextSize),
                Prop("BackgroundImage", &A::BackgroundImage),
                Prop("UseBackgroundImageAction", &A::UseBackgroundImageAction, Default(false)),
                Prop("BackgroundImageAction", &A::BackgroundImageAction),
                Prop("GoToAction", &A::GoToAction),
                Prop("GotoValueOfAction", &A::GotoValueOfAction, Default(false)),
                Prop("ValidateScreen", &A::ValidateScreen, Default(false)),
                Prop("Async", &A::Async, Default(false)),
                Prop("KeepAspect", &V::KeepAspect, Default(false)),
                Prop("Anchor", &V::Anchor, Default(TAnchor::anCenter)),
                Prop("RoundCorners", &A::RoundCorners, Default(false)),
                Prop("Value", &A::Value),
                Prop("SendTo", &A::SendTo, StoredIf(&A::StoresSendTo)),
                Prop("Hint", &A::Hint),
            }};
}

// The code order differs from Init's: Hint under '$0272' comes before SendTo under '$0271'. Hint
// is written even though Init never reads it, so a line that is read and rewritten comes out with
// an empty hint.
std::string TActionButton::Write(const TKestrumFile& File) const {
    // Every field, whatever the flags say; the anchor last, without a
    // separator behind it.
    return LineHead(File, true) + GeometryFields() +
           JoinFields(
               {
                   WriteColor("$0005", Color),
                   WriteInteger("$0006", TextSize),
                   WriteString("$0182", TextName()),
                   WriteBool("$0007", TextBold),
                   WriteColor("$0008", TextColor),
                   WriteInteger("$0080", static_cast<int>(Alignment)),
                   WriteString("$0018", Text),
                   WriteString("$0019", GoToAction),
                   WriteString("$0128", BackgroundImage),
                   WriteBool("$0226", UseBackgroundImageAction),
                   WriteString("$0227", BackgroundImageAction),
                   WriteBool("$0127", Transparent()),
                   WriteBool("$0140", ValidateScreen),
                   WriteBool("$0161", GotoValueOfAction),
                   WriteBool("$0074", UseActionValue),
                   WriteString("$0075", ActionValue),
                   WriteBool("$0178", Async),
                   WriteBool("$0187", KeepAspect),
                   WriteBool("$0232", RoundCorners),
                   WriteString("$0270", Value),
                   WriteString("$0272", Hint),
                   WriteString("$0271", SendTo),
                   WriteInteger("$0188", static_cast<int>(Anchor)),
               },
               false);
}

// Codes are looked up by name, so their order in the line does not matter. An absent code gives
// the fallback passed here, such as -1 for TextSize instead of the member's 0. A present value
// that does not parse throws EConvertError.
void TActionButton::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    InitGeometry(Properties);
    Color = AsColor("$0005", Properties);
    Text = AsString("$0018", Properties);
    TextColor = AsColor("$0008", Properties);
    TextSize = AsInteger("$0006", Properties, -1);
    SetTextName(AsString("$0182", Properties));
    TextBold = AsBoolean("$0007", Properties, false);
    GoToAction = AsString("$0019", Properties);
    SetTransparent(AsBoolean("$0127", Properties, false));
    BackgroundImage = AsString("$0128", Properties);
    UseBackgroundImageAction = AsBoolean("$0226", Properties, false);
    BackgroundImageAction = AsString("$0227", Properties);
    ValidateScreen = AsBoolean("$0140", Properties, false);
    GotoValueOfAction = AsBoolean("$0161", Properties, false);
    Async = AsBoolean("$0178", Properties, false);
    UseActionValue = AsBoolean("$0074", Properties, false);
    ActionValue = AsString("$0075", Properties);
    // An alignment number that names no value, such as 3, falls back to taCenter just like an
    // absent one.
    Alignment = AlignmentField(Properties, TAlignment::taCenter);
    InitAspectAndAnchor(Properties);
    RoundCorners = AsBoolean("$0232", Properties, false);
    Value = AsString("$0270", Properties);
    SendTo = AsString("$0271", Properties);
}

// Text takes the action name, so the name must be set before InitNew is called.
void TActionButton::InitNew(const TKestrumFile& File) {
    ApplyControlDefaults(File.Defaults.Button, Alignment, TextSize, Color, TextColor, TextBold);
    RoundCorners = File.Defaults.Button.RoundCorners;
    Text = ActionName();
}

std::string TActionButton::AdditionalInfo() const {
    return Text.empty() ? BackgroundImage : Text;
}

// ActionValue counts only while UseActionValue is set. RefersTo matches the whole name or the part
// before a dot, so 'Scan.Code' refers to 'Scan' but not to 'Sc'.
bool TActionButton::References(std::string_view Name) const {
    return RefersTo(Name, GoToAction) || (UseActionValue && RefersTo(Name, ActionValue));
}

void TActionButton::GetTranslationText(std::vector<std::string>& Sl) const {
    Sl.push_back(TranslationEntry(*this, Text));
}

// ---- TActionGoTo ----

ClassDecl TActionGoTo::Published() {
    using A = TActionGoTo;
    return {"TActionGoTo",
            {
                Prop("GoToAction", &A::GoToAction),
                Prop("GotoValueOfAction", &A::GotoValueOfAction, Default(false)),
                Prop("Loop", &A::Loop, Default(false)),
            }};
}

std::string TActionGoTo::Write(const TKestrumFile& File) const {
    // Never the input/output pair; the target without a code; a separator
    // behind every field.
    const std::string fields = JoinFields(
        {
            GoToAction,
            WriteBool("$0162", GotoValueOfAction),
            WriteBool("$0214", Loop),
        },
        true);
    // Passing false leaves the input/output pair out of the head, so turning Ver3Compatible off
    // leaves this line unchanged.
    return LineHead(File, false) + fields;
}

// The two flags fall back to false when their codes are absent, while the target has no code to
// look for.
void TActionGoTo::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    if (Properties.size() < 3)
        throw EListError("List index out of bounds (2)");
    GoToAction = Properties[2];
    GotoValueOfAction = AsBoolean("$0162", Properties, false);
    Loop = AsBoolean("$0214", Properties, false);
}

// With GotoValueOfAction set, the target comes from the named action's value, so the summary stays
// empty.
std::string TActionGoTo::AdditionalInfo() const {
    return GotoValueOfAction ? std::string() : GoToAction;
}

bool TActionGoTo::References(std::string_view Name) const {
    return RefersTo(Name, GoToAction);
}

} // namespace ferro
