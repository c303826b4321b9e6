/*
 * Implements the image, time and sound actions. Each one publishes its properties for form-file
 * text, and Write builds its Action-section line through LogicActionLine from fields tagged with
 * codes. Init reads such a line back, fetching each property by the same code, in an order unlike
 * Write's, so the code a property writes and the code it reads must stay equal. The image line
 * never asks for the input/output pair, while time and sound ask for it when the file calls for
 * it. Sound alone ends its line with a separator.
 */
#include "appmodel/actions/media_actions.h"

#include "appmodel/actions/logic_line.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"

#include <iterator>

namespace ferro {

// ---- TActionImage ----

ClassDecl TActionImage::Published() {
    using A = TActionImage;
    return {"TActionImage",
            {
                Prop("UseActionValue", &A::UseActionValue, Default(false)),
                Prop("ActionValue", &A::ActionValue,
                     StoredIf([](const A& a) { return a.UseActionValue; })),
                Prop("StaticValue", &A::StaticValue),
                Prop("Extension", &A::Extension),
                Prop("FileNameTo", &A::FileNameTo),
                Prop("Signature", &A::Signature),
                Prop("Photo", &A::Photo),
                Prop("Input", &A::Input),
                Prop("SelectFile", &A::SelectFile),
                Prop("InputAction", &A::InputAction),
                Prop("Width", &A::Width),
            }};
}

std::string TActionImage::Write(const TKestrumFile& file) const {
    // The image line never asks for the input/output pair and ends without a separator.
    return LogicActionLine(*this, file, IoFields::Never,
                           {
                               WriteBool("$0300", Photo),
                               WriteBool("$0301", Signature),
                               WriteBool("$0309", Input),
                               WriteBool("$0311", SelectFile),
                               WriteString("$0310", InputAction),
                               WriteBool("$0303", UseActionValue),
                               WriteString("$0304", StaticValue),
                               WriteString("$0305", ActionValue),
                               WriteString("$0306", Extension),
                               WriteInteger("$0231", Width),
                               WriteString("$0308", FileNameTo),
                           },
                           FinalSeparator::No);
}

// A code missing from the line leaves each boolean false and Width at -1.
void TActionImage::Init(const TKestrumFile&, const std::vector<std::string>& properties) {
    UseActionValue = AsBoolean("$0303", properties, false);
    ActionValue = AsString("$0305", properties);
    StaticValue = AsString("$0304", properties);
    Extension = AsString("$0306", properties);
    FileNameTo = AsString("$0308", properties);
    Signature = AsBoolean("$0301", properties, false);
    Photo = AsBoolean("$0300", properties, false);
    Input = AsBoolean("$0309", properties, false);
    InputAction = AsString("$0310", properties);
    SelectFile = AsBoolean("$0311", properties, false);
    Width = AsInteger("$0231", properties, -1);
}

// Signature is checked before SelectFile, so an image with both reports "Signature". One with
// neither reports "Photo" even when Photo is false.
std::string TActionImage::AdditionalInfo() const {
    if (Signature)
        return "Signature";
    if (SelectFile)
        return "Select file";
    return "Photo";
}

// ---- TActionTime ----

ClassDecl TActionTime::Published() {
    return {"TActionTime",
            {
                Prop("Format", &TActionTime::Format),
                Prop("Utc", &TActionTime::Utc),
            }};
}

std::string TActionTime::Write(const TKestrumFile& file) const {
    // Time asks for the input/output pair, which the head adds when the file calls for it.
    return LogicActionLine(*this, file, IoFields::WhenVer3,
                           {WriteString("$0001", Format), WriteBool("$0171", Utc)},
                           FinalSeparator::No);
}

void TActionTime::Init(const TKestrumFile&, const std::vector<std::string>& properties) {
    Format = AsString("$0001", properties);
    Utc = AsBoolean("$0171", properties, false);
}

// The action contributes its own name as its one value, while the base hook adds none.
void TActionTime::GetValues(std::vector<std::string>& items) const {
    items.push_back(ActionName());
}

// ---- TActionSound ----

ClassDecl TActionSound::Published() {
    using A = TActionSound;
    return {"TActionSound",
            {
                Prop("RecordSound", &A::RecordSound),
                Prop("SoundType", &A::SoundType),
                Prop("StaticValue", &A::StaticValue),
                Prop("UseActionValue", &A::UseActionValue),
                Prop("ActionValue", &A::ActionValue, StoredIf([](const A& a) {
                         // ActionValue is written only for text-to-speech, whatever UseActionValue
                         // holds.
                         return a.SoundType == TSoundType::stTextToSpeech;
                     })),
                Prop("FileNameTo", &A::FileNameTo),
            }};
}

std::string TActionSound::Write(const TKestrumFile& file) const {
    return LogicActionLine(*this, file, IoFields::WhenVer3,
                           {
                               WriteInteger("$0028", static_cast<int>(SoundType)),
                               WriteBool("$0249", RecordSound),
                               WriteBool("$0246", UseActionValue),
                               WriteString("$0247", StaticValue),
                               WriteString("$0143", ActionValue),
                               WriteString("$0248", FileNameTo),
                           },
                           FinalSeparator::Yes);
}

void TActionSound::Init(const TKestrumFile&, const std::vector<std::string>& properties) {
    // A missing code gives -1. EnumOrDefault turns that, or any ordinal the enumeration lacks,
    // into stOk, so what was read can still be written as form-file text.
    SoundType = EnumOrDefault(AsInteger("$0028", properties, -1), TSoundType::stOk);
    RecordSound = AsBoolean("$0249", properties, false);
    UseActionValue = AsBoolean("$0246", properties, false);
    StaticValue = AsString("$0247", properties);
    ActionValue = AsString("$0143", properties);
    FileNameTo = AsString("$0248", properties);
}

std::string TActionSound::AdditionalInfo() const {
    // Recording takes precedence over the sound type's name.
    if (RecordSound)
        return "Record";
    static constexpr std::string_view kNames[] = {"OK",      "Done",   "Error",
                                                  "Warning", "Speech", "File"};
    // The sound type's ordinal indexes the name table, and an ordinal beyond the table gives an
    // empty string.
    auto index = static_cast<std::size_t>(SoundType);
    return index < std::size(kNames) ? std::string(kNames[index]) : std::string();
}

bool TActionSound::References(std::string_view name) const {
    // ActionValue counts only when UseActionValue is set, and FileNameTo only when recording. A
    // FileNameTo that names the action is ignored while RecordSound is false.
    return (UseActionValue && RefersTo(name, ActionValue)) ||
           (RecordSound && RefersTo(name, FileNameTo));
}

} // namespace ferro
