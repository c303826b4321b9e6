/*
 * Defines two on-screen actions, a static text and an output field that shows a value. Each has a
 * published property list for form text, a Write that turns it into one line of tagged fields, an
 * Init that reads that line back, and an InitNew that applies the file's defaults to a new
 * control. Geometry, text name, transparency, aspect and anchor come from the
 * TKestrumVisibleAction base. Init looks each field up by its tag, so its order does not follow
 * the order Write uses.
 */
#include "appmodel/actions/visible/text_actions.h"

#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"

namespace ferro {

// ---- TActionText ----

ClassDecl TActionText::Published() {
    using A = TActionText;
    using V = TKestrumVisibleAction;
    // TextName goes through the base class's getter and setter; the properties given Default(...)
    // carry that value as their default.
    return {"TActionText",
            {
                Prop("StyleName", &A::StyleName),
                Prop("Alignment", &A::Alignment),
                Prop("Color", &A::Color),
                Prop("Text", &A::Text),
                Prop("TextName", &V::TextName, &V::SetTextName),
                Prop("TextBold", &A::TextBold),
                Prop("TextColor", &A::TextColor),
                Prop("TextSize", &A::TextSize),
                Prop("BackgroundImage", &A::BackgroundImage),
                Prop("UseBackgroundImageAction", &A::UseBackgroundImageAction, Default(false)),
                Prop("BackgroundImageAction", &A::BackgroundImageAction),
                Prop("KeepAspect", &V::KeepAspect, Default(false)),
                Prop("Anchor", &V::Anchor, Default(TAnchor::anCenter)),
                Prop("RoundCorners", &A::RoundCorners, Default(false)),
            }};
}

// Writes the line head and geometry, then this action's fields; Alignment and Anchor go out as
// their enumeration's ordinal.
std::string TActionText::Write(const TKestrumFile& File) const {
    return LineHead(File, true) + GeometryFields() +
           JoinFields(
               {
                   WriteColor("$0005", Color),
                   WriteInteger("$0006", TextSize),
                   WriteString("$0182", TextName()),
                   WriteBool("$0007", TextBold),
                   WriteColor("$0008", TextColor),
                   WriteString("$0018", Text),
                   WriteInteger("$0080", static_cast<int>(Alignment)),
                   WriteBool("$0127", Transparent()),
                   WriteString("$0128", BackgroundImage),
                   WriteBool("$0226", UseBackgroundImageAction),
                   WriteString("$0227", BackgroundImageAction),
                   WriteBool("$0187", KeepAspect),
                   WriteBool("$0232", RoundCorners),
                   WriteInteger("$0188", static_cast<int>(Anchor)),
               },
               false);
}

// A missing TextSize reads as -1, and missing switches read as false. Alignment falls back to
// left-justified, and InitAspectAndAnchor reads the two fields that Write emits under $0187 and
// $0188.
void TActionText::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    InitGeometry(Properties);
    Color = AsColor("$0005", Properties);
    TextColor = AsColor("$0008", Properties);
    TextSize = AsInteger("$0006", Properties, -1);
    SetTextName(AsString("$0182", Properties));
    TextBold = AsBoolean("$0007", Properties, false);
    Text = AsString("$0018", Properties);
    SetTransparent(AsBoolean("$0127", Properties, false));
    Alignment = AlignmentField(Properties, TAlignment::taLeftJustify);
    InitAspectAndAnchor(Properties);
    BackgroundImage = AsString("$0128", Properties);
    UseBackgroundImageAction = AsBoolean("$0226", Properties, false);
    BackgroundImageAction = AsString("$0227", Properties);
    RoundCorners = AsBoolean("$0232", Properties, false);
}

// A new text shows its own action name until it is edited.
void TActionText::InitNew(const TKestrumFile& File) {
    ApplyControlDefaults(File.Defaults.Text, Alignment, TextSize, Color, TextColor, TextBold);
    Text = ActionName();
}

// Adds one translation entry, holding Text.
void TActionText::GetTranslationText(std::vector<std::string>& Sl) const {
    Sl.push_back(TranslationEntry(*this, Text));
}

// ---- TActionOutput ----

ClassDecl TActionOutput::Published() {
    using A = TActionOutput;
    using V = TKestrumVisibleAction;
    // Follows the TActionText list, without Text and the background image, and adds ValueFrom and
    // the display switches.
    return {"TActionOutput",
            {
                Prop("StyleName", &A::StyleName),
                Prop("Alignment", &A::Alignment),
                Prop("Color", &A::Color),
                Prop("TextName", &V::TextName, &V::SetTextName),
                Prop("TextBold", &A::TextBold),
                Prop("TextColor", &A::TextColor),
                Prop("TextSize", &A::TextSize),
                Prop("ValueFrom", &A::ValueFrom),
                Prop("Html", &A::Html, Default(false)),
                Prop("Bar", &A::Bar, Default(false)),
                Prop("HBar", &A::HBar, Default(false)),
                Prop("BatteryLevel", &A::BatteryLevel, Default(false)),
                Prop("WifiStrength", &A::WifiStrength, Default(false)),
                Prop("ShowAsImage", &A::ShowAsImage, Default(false)),
                Prop("ShowAsVideo", &A::ShowAsVideo, Default(false)),
                Prop("SystemViewer", &A::SystemViewer, Default(false)),
                Prop("KeepAspect", &V::KeepAspect, Default(false)),
                Prop("Anchor", &V::Anchor, Default(TAnchor::anCenter)),
                Prop("RoundCorners", &A::RoundCorners, Default(false)),
                Prop("KeepAspectOfValue", &A::KeepAspectOfValue, Default(false)),
            }};
}

// ShowAsImage goes out under both $0021 and $0141; Init reads it only from $0141.
std::string TActionOutput::Write(const TKestrumFile& File) const {
    return LineHead(File, true) + GeometryFields() +
           JoinFields(
               {
                   WriteColor("$0005", Color),
                   WriteInteger("$0006", TextSize),
                   WriteString("$0182", TextName()),
                   WriteBool("$0007", TextBold),
                   WriteColor("$0008", TextColor),
                   WriteString("$0020", ValueFrom),
                   WriteBool("$0021", ShowAsImage),
                   WriteInteger("$0080", static_cast<int>(Alignment)),
                   WriteBool("$0127", Transparent()),
                   WriteBool("$0141", ShowAsImage),
                   WriteBool("$0160", ShowAsVideo),
                   WriteBool("$0142", SystemViewer),
                   WriteBool("$0181", Html),
                   WriteBool("$0207", Bar),
                   WriteBool("$0222", HBar),
                   WriteBool("$0262", BatteryLevel),
                   WriteBool("$0263", WifiStrength),
                   WriteBool("$0187", KeepAspect),
                   WriteBool("$0232", RoundCorners),
                   WriteBool("$0239", KeepAspectOfValue),
                   WriteInteger("$0188", static_cast<int>(Anchor)),
               },
               false);
}

// The same fallbacks as TActionText::Init: -1 for a missing TextSize, false for missing switches,
// left-justified alignment.
void TActionOutput::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    InitGeometry(Properties);
    Color = AsColor("$0005", Properties);
    TextColor = AsColor("$0008", Properties);
    TextSize = AsInteger("$0006", Properties, -1);
    SetTextName(AsString("$0182", Properties));
    TextBold = AsBoolean("$0007", Properties, false);
    SetTransparent(AsBoolean("$0127", Properties, false));
    Alignment = AlignmentField(Properties, TAlignment::taLeftJustify);
    ValueFrom = AsString("$0020", Properties);
    ShowAsImage = AsBoolean("$0141", Properties, false);
    ShowAsVideo = AsBoolean("$0160", Properties, false);
    SystemViewer = AsBoolean("$0142", Properties, false);
    Html = AsBoolean("$0181", Properties, false);
    Bar = AsBoolean("$0207", Properties, false);
    HBar = AsBoolean("$0222", Properties, false);
    BatteryLevel = AsBoolean("$0262", Properties, false);
    WifiStrength = AsBoolean("$0263", Properties, false);
    InitAspectAndAnchor(Properties);
    RoundCorners = AsBoolean("$0232", Properties, false);
    KeepAspectOfValue = AsBoolean("$0239", Properties, false);
}

// Unlike TActionText, a new output gets no initial content, only the file's output defaults.
void TActionOutput::InitNew(const TKestrumFile& File) {
    ApplyControlDefaults(File.Defaults.Output, Alignment, TextSize, Color, TextColor, TextBold);
}

// ValueFrom is the only field checked for a reference to Name.
bool TActionOutput::References(std::string_view Name) const {
    return RefersTo(Name, ValueFrom);
}

} // namespace ferro
