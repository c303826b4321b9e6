/*
 * Reads and writes the three RFID triggers as lines of keyed fields and lists their published
 * properties. RfidTriggerBase holds the power and beeper settings they share: InitPower and
 * InitBeeper read them, AddActionFields writes their flags and action names, and PowerActionRefers
 * tests the power action. Each Write starts from LineStart and adds its fields in a fixed order of
 * its own, with the shared action fields right after $0201. Init looks each field up by key in the
 * whole property list. References tells whether a name occurs in any of the action fields that the
 * class tests.
 */
#include "appmodel/triggers/rfid_triggers.h"

#include "appmodel/actions/kestrum_action.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"

namespace ferro {

namespace {

// Turns an enumerator into its number for WriteInteger: rmRFID 0, rmBarcode 1, beepOff 0 up to
// beepHigh 3.
std::int64_t Ordinal(auto value) {
    return static_cast<std::int64_t>(value);
}

} // namespace

// ---- What the three share ----

bool RfidTriggerBase::PowerActionRefers(std::string_view name) const {
    // While UsePowerAction is clear, PowerAction counts as no reference, whatever it holds.
    return UsePowerAction && RefersTo(name, PowerAction);
}

void RfidTriggerBase::InitPower(const std::vector<std::string>& properties) {
    // The default 270 equals PowerStatic's initial value, so an absent $0201 gives the same power
    // as a new trigger; no range check applies, so -3 stays -3.
    PowerStatic = AsInteger("$0201", properties, 270);
    UsePowerAction = AsBoolean("$0202", properties, false);
    PowerAction = AsString("$0203", properties);
}

// An absent $0223 reads as 0, which is in range, so it gives beepOff rather than the member's
// beepMedium. Only ordinals outside 0..3, such as 99 or -1, become beepMedium.
void RfidTriggerBase::InitBeeper(const std::vector<std::string>& properties) {
    // An ordinal that the enumeration lacks reads as the class's default, so
    // that form-file text can name it.
    BeeperStatic = EnumOrDefault(AsInteger("$0223", properties, 0), TRfidBeeper::beepMedium);
    UseBeeperAction = AsBoolean("$0224", properties, false);
    BeeperAction = AsString("$0225", properties);
}

// Every Write calls this right after $0201, so on each RFID line $0224 and $0225 come before the
// $0223 beeper value itself.
void RfidTriggerBase::AddActionFields(std::string& line) const {
    AddField(line, WriteBool("$0202", UsePowerAction));
    AddField(line, WriteString("$0203", PowerAction));
    AddField(line, WriteBool("$0224", UseBeeperAction));
    AddField(line, WriteString("$0225", BeeperAction));
}

// ---- TTriggerRFIDReader ----

ClassDecl TTriggerRFIDReader::Published() {
    using T = TTriggerRFIDReader;
    // Properties appear here in an order of their own, not the order in which Write puts fields on
    // the line.
    return {"TTriggerRFIDReader",
            {
                Prop("Table", &T::Table),
                Prop("OnRead", &T::OnRead),
                Prop("OnError", &T::OnError),
                Prop("Mode", &T::Mode),
                Prop("PowerStatic", &T::PowerStatic),
                Prop("UsePowerAction", &T::UsePowerAction),
                Prop("PowerAction", &T::PowerAction),
                Prop("ReadImmediately", &T::ReadImmediately),
                Prop("SingleRead", &T::SingleRead),
                Prop("SessionStatic", &T::SessionStatic),
                Prop("UseSessionAction", &T::UseSessionAction),
                Prop("SessionAction", &T::SessionAction),
                Prop("BeeperStatic", &T::BeeperStatic),
                Prop("UseBeeperAction", &T::UseBeeperAction),
                Prop("BeeperAction", &T::BeeperAction),
            }};
}

std::string TTriggerRFIDReader::Write(const TKestrumFile& File) const {
    std::string line = LineStart(File, "RFIDReader", true);
    AddField(line, WriteString("$0194", Table));
    AddField(line, WriteString("$0195", OnRead));
    AddField(line, WriteString("$0196", OnError));
    // Mode goes out as its ordinal; EnumOrDefault in Init maps anything but 0 or 1 back to rmRFID.
    AddField(line, WriteInteger("$0200", Ordinal(Mode)));
    AddField(line, WriteInteger("$0201", PowerStatic));
    // In the reader the shared action fields sit between $0201 and the session fields $0211 to
    // $0213.
    AddActionFields(line);
    AddField(line, WriteString("$0211", SessionStatic));
    AddField(line, WriteBool("$0212", UseSessionAction));
    AddField(line, WriteString("$0213", SessionAction));
    // $0204, $0223 and $0206 follow the session fields, out of key order; the beeper value is
    // written between the two flags.
    AddField(line, WriteBool("$0204", ReadImmediately));
    AddField(line, WriteInteger("$0223", Ordinal(BeeperStatic)));
    AddField(line, WriteBool("$0206", SingleRead));
    return line;
}

// Every member is assigned even when its field is absent, so a second Init replaces earlier values
// with defaults instead of keeping them.
void TTriggerRFIDReader::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    Table = AsString("$0194", Properties);
    OnRead = AsString("$0195", Properties);
    OnError = AsString("$0196", Properties);
    // AsInteger's default 0 and EnumOrDefault's fallback are both rmRFID, so an absent field and
    // an ordinal such as 9 both give rmRFID.
    Mode = EnumOrDefault(AsInteger("$0200", Properties, 0), TRFIDReaderMode::rmRFID);
    InitPower(Properties);
    SessionStatic = AsString("$0211", Properties);
    UseSessionAction = AsBoolean("$0212", Properties, false);
    SessionAction = AsString("$0213", Properties);
    ReadImmediately = AsBoolean("$0204", Properties, false);
    SingleRead = AsBoolean("$0206", Properties, false);
    InitBeeper(Properties);
}

bool TTriggerRFIDReader::References(std::string_view Name) const {
    // OnRead and OnError always count, and PowerAction and SessionAction count only while their
    // flags are set. Table and BeeperAction are not tested, even with UseBeeperAction set.
    return RefersTo(Name, OnRead) || RefersTo(Name, OnError) || PowerActionRefers(Name) ||
           (UseSessionAction && RefersTo(Name, SessionAction));
}

// ---- TTriggerRFIDWriter ----

ClassDecl TTriggerRFIDWriter::Published() {
    using T = TTriggerRFIDWriter;
    return {"TTriggerRFIDWriter",
            {
                Prop("OldEpc", &T::OldEpc),
                Prop("NewEpc", &T::NewEpc),
                Prop("OnWrite", &T::OnWrite),
                Prop("OnError", &T::OnError),
                Prop("PowerStatic", &T::PowerStatic),
                Prop("UsePowerAction", &T::UsePowerAction),
                Prop("PowerAction", &T::PowerAction),
                Prop("BeeperStatic", &T::BeeperStatic),
                Prop("WriteImmediately", &T::WriteImmediately),
                Prop("UseBeeperAction", &T::UseBeeperAction),
                Prop("BeeperAction", &T::BeeperAction),
            }};
}

std::string TTriggerRFIDWriter::Write(const TKestrumFile& File) const {
    std::string line = LineStart(File, "RFIDWriter", true);
    // The writer puts OnWrite before the shared OnError key $0196 and has no session fields.
    AddField(line, WriteString("$0197", OnWrite));
    AddField(line, WriteString("$0196", OnError));
    AddField(line, WriteString("$0198", OldEpc));
    AddField(line, WriteString("$0199", NewEpc));
    AddField(line, WriteInteger("$0201", PowerStatic));
    AddActionFields(line);
    AddField(line, WriteInteger("$0223", Ordinal(BeeperStatic)));
    // $0205 is the writer's own flag; the reader uses $0204 and $0206 instead.
    AddField(line, WriteBool("$0205", WriteImmediately));
    return line;
}

void TTriggerRFIDWriter::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    OnWrite = AsString("$0197", Properties);
    OnError = AsString("$0196", Properties);
    OldEpc = AsString("$0198", Properties);
    NewEpc = AsString("$0199", Properties);
    InitPower(Properties);
    WriteImmediately = AsBoolean("$0205", Properties, false);
    InitBeeper(Properties);
}

// The writer tests OldEpc and NewEpc like action names and never tests PowerAction or
// BeeperAction, whatever their flags.
bool TTriggerRFIDWriter::References(std::string_view Name) const {
    return RefersTo(Name, OldEpc) || RefersTo(Name, NewEpc) || RefersTo(Name, OnWrite) ||
           RefersTo(Name, OnError);
}

// ---- TTriggerRFIDLocator ----

ClassDecl TTriggerRFIDLocator::Published() {
    using T = TTriggerRFIDLocator;
    return {"TTriggerRFIDLocator",
            {
                Prop("OnError", &T::OnError),
                Prop("PowerStatic", &T::PowerStatic),
                Prop("UsePowerAction", &T::UsePowerAction),
                Prop("PowerAction", &T::PowerAction),
                Prop("BeeperStatic", &T::BeeperStatic),
                Prop("Epc", &T::Epc),
                Prop("SendResultTo", &T::SendResultTo),
                Prop("UseBeeperAction", &T::UseBeeperAction),
                Prop("BeeperAction", &T::BeeperAction),
            }};
}

std::string TTriggerRFIDLocator::Write(const TKestrumFile& File) const {
    std::string line = LineStart(File, "RFIDLocator", true);
    AddField(line, WriteString("$0196", OnError));
    // $0208 goes before the power fields, while $0209 ends the line after $0223.
    AddField(line, WriteString("$0208", Epc));
    AddField(line, WriteInteger("$0201", PowerStatic));
    AddActionFields(line);
    AddField(line, WriteInteger("$0223", Ordinal(BeeperStatic)));
    AddField(line, WriteString("$0209", SendResultTo));
    return line;
}

void TTriggerRFIDLocator::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    OnError = AsString("$0196", Properties);
    InitPower(Properties);
    Epc = AsString("$0208", Properties);
    SendResultTo = AsString("$0209", Properties);
    InitBeeper(Properties);
}

// Epc counts like an action name, and PowerAction counts only while UsePowerAction is set.
// BeeperAction is not tested.
bool TTriggerRFIDLocator::References(std::string_view Name) const {
    return RefersTo(Name, OnError) || RefersTo(Name, SendResultTo) || RefersTo(Name, Epc) ||
           PowerActionRefers(Name);
}

} // namespace ferro
