/*
 * Gives the screen and save actions their line form: Write joins keyed fields after the head from
 * LineHead, and Init reads them back with the As* helpers. A screen action may be tied to a
 * preview object that holds a pointer back to it, and the destructor clears that pointer so the
 * preview is not left pointing at a freed action. The save action carries its field mappings as a
 * ';'-joined run of four entries each. It answers search, value-list and reference queries from
 * its table name, script, error jump and field mappings.
 */
#include "appmodel/actions/screen_actions.h"

#include "appmodel/actions/visible/screen_preview.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"

namespace ferro {

// ---- TActionScreen ----

ClassDecl TActionScreen::Published() {
    using A = TActionScreen;
    return {"TActionScreen",
            {
                Prop("BackgroundImage", &A::BackgroundImage),
                Prop("UseBackgroundImageAction", &A::UseBackgroundImageAction, Default(false)),
                Prop("BackgroundImageAction", &A::BackgroundImageAction),
                Prop("NewScreen", &A::NewScreen, Default(true)),
                Prop("NewKes", &A::NewKes, Default(false)),
                Prop("KesFile", &A::KesFile),
                Prop("FreeEdits", &A::FreeEdits, Default(false)),
                Prop("ClearData", &A::ClearData, Default(false)),
                Prop("Hidden", &A::Hidden, Default(false)),
                Prop("ClearCache", &A::ClearCache, Default(false)),
                Prop("StartProgramPath", &A::StartProgramPath, Default(false)),
                Prop("ProgramPath", &A::ProgramPath),
                Prop("Popup", &A::Popup, Default(false)),
                Prop("Left", &A::Left, Default(0)),
                Prop("Top", &A::Top, Default(0)),
                Prop("Width", &A::Width, Default(0)),
                Prop("Height", &A::Height, Default(0)),
            }};
}

// Only the preview's back-pointer is cleared; the preview itself is not destroyed here.
TActionScreen::~TActionScreen() {
    if (visibleScreen_ != nullptr)
        visibleScreen_->screen_ = nullptr;
}

// Does nothing when no preview is attached, so callers need not check first.
void TActionScreen::InvalidateScreen() const {
    if (visibleScreen_ != nullptr)
        visibleScreen_->Invalidate();
}

std::string TActionScreen::Write(const TKestrumFile& File) const {
    // Never the input/output pair; the height comes before the width.
    const std::string fields = JoinFields(
        {
            WriteBool("$0001", NewScreen),
            WriteBool("$0002", NewKes),
            WriteBool("$0003", StartProgramPath),
            WriteString("$0004", KesFile),
            WriteString("$0005", ProgramPath),
            WriteBool("$0006", ClearData),
            WriteBool("$0251", Hidden),
            WriteBool("$0007", ClearCache),
            WriteBool("$0130", FreeEdits),
            WriteString("$0128", BackgroundImage),
            WriteBool("$0226", UseBackgroundImageAction),
            WriteString("$0227", BackgroundImageAction),
            WriteBool("$0146", Popup),
            WriteInteger("$0147", Left),
            WriteInteger("$0148", Top),
            WriteInteger("$0149", Height),
            WriteInteger("$0150", Width),
        },
        false);
    return LineHead(File, false) + fields;
}

// Keys missing from the line give false, empty or 0, except Height and Width, which take the
// file's own size; for example, a line without $0149 read for a file of height 320 gets Height
// 320.
void TActionScreen::Init(const TKestrumFile& File, const std::vector<std::string>& Properties) {
    BackgroundImage = AsString("$0128", Properties);
    UseBackgroundImageAction = AsBoolean("$0226", Properties, false);
    BackgroundImageAction = AsString("$0227", Properties);
    NewScreen = AsBoolean("$0001", Properties, false);
    NewKes = AsBoolean("$0002", Properties, false);
    KesFile = AsString("$0004", Properties);
    FreeEdits = AsBoolean("$0130", Properties, false);
    ClearData = AsBoolean("$0006", Properties, false);
    Hidden = AsBoolean("$0251", Properties, false);
    ClearCache = AsBoolean("$0007", Properties, false);
    StartProgramPath = AsBoolean("$0003", Properties, false);
    ProgramPath = AsString("$0005", Properties);
    Popup = AsBoolean("$0146", Properties, false);
    Left = AsInteger("$0147", Properties, 0);
    Top = AsInteger("$0148", Properties, 0);
    Height = AsInteger("$0149", Properties, File.Height);
    Width = AsInteger("$0150", Properties, File.Width);
}

// A new screen starts at the origin and fills the file's whole area.
void TActionScreen::InitNew(const TKestrumFile& File) {
    Left = 0;
    Top = 0;
    Width = File.Width;
    Height = File.Height;
}

// ---- TActionSave ----

ClassDecl TActionSave::Published() {
    using A = TActionSave;
    return {"TActionSave",
            {
                Prop("TableName", &A::TableName),
                Prop("DeleteRowsBeforeSave", &A::DeleteRowsBeforeSave, Default(false)),
                Prop("Operation", &A::Operation),
                Prop("ActionValue", &A::ActionValue, StoredIf(&A::StoresActionValue)),
                Prop("IgnoreErrors", &A::IgnoreErrors, Default(false)),
                Prop("StopOnError", &A::StopOnError, Default(true)),
                Prop("GoToError", &A::GoToError, StoredIf(&A::StoresGoToError)),
                Prop("Fields", &A::Fields, StoredIf(&A::StoresFields)),
                Prop("UpdateOrAdd", &A::UpdateOrAdd, Default(false)),
                Prop("ShowDialog", &A::ShowDialog, Default(true)),
                Prop("UseScript", &A::UseScript, Default(false)),
                Prop("Script", &A::Script),
            }};
}

namespace {

// Four entries per field, all fields in one ";"-separated run; disabled
// fields too.
std::string FieldList(const TKesFields& fields) {
    // Example: enabled field Qty bound to Scan with local name q, then a disabled one with empty
    // names, give 1;Qty;Scan;q;0;;;. A collection with no fields gives an empty string.
    std::string list;
    for (int i = 0; i < fields.Count(); ++i) {
        const TKesField& field = fields.Items(i);
        if (i > 0)
            list += ';';
        list += BoolToText(field.Enabled);
        list += ';';
        list += field.DisplayName;
        list += ';';
        list += field.ActionName;
        list += ';';
        list += field.LocalName;
    }
    return list;
}

} // namespace

std::string TActionSave::Write(const TKestrumFile& File) const {
    const std::string fields = JoinFields(
        {
            WriteString("$0023", TableName),
            WriteBool("$0085", Operation == TSaveOperation::soAdd),
            WriteBool("$0086", Operation == TSaveOperation::soUpdate),
            WriteString("$0087", ActionValue),
            WriteBool("$0110", DeleteRowsBeforeSave),
            WriteString("$0027", FieldList(Fields)),
            WriteBool("$0151", UpdateOrAdd),
            WriteBool("$0166", ShowDialog),
            WriteBool("$0217", IgnoreErrors),
            WriteBool("$0253", StopOnError),
            WriteString("$0078", GoToError),
            WriteBool("$0219", UseScript),
            WriteString("$0220", ScriptToLine(Script)),
        },
        false);
    return LineHead(File, true) + fields;
}

void TActionSave::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    TableName = AsString("$0023", Properties);
    DeleteRowsBeforeSave = AsBoolean("$0110", Properties, false);
    ActionValue = AsString("$0087", Properties);
    IgnoreErrors = AsBoolean("$0217", Properties, false);
    StopOnError = AsBoolean("$0253", Properties, true);
    GoToError = AsString("$0078", Properties);
    UpdateOrAdd = AsBoolean("$0151", Properties, false);
    // Only a value that is there decides; an empty one keeps the dialog.
    if (std::optional<std::string_view> dialog = FieldValue("$0166", Properties);
        dialog && !dialog->empty())
        ShowDialog = *dialog == "1";
    // If both flags are 1, soAdd wins; if neither is, Operation keeps the value it had before
    // Init.
    if (AsString("$0085", Properties) == "1")
        Operation = TSaveOperation::soAdd;
    else if (AsString("$0086", Properties) == "1")
        Operation = TSaveOperation::soUpdate;
    // Whole groups of four entries only.
    std::vector<std::string> list = GetList(AsString("$0027", Properties), ';');
    // Fields is not cleared, so the mappings read here follow any already present. Groups are
    // taken while four entries remain: ten entries give two fields and the last two are dropped.
    // This check only skips lists too short for one group.
    if (list.size() > 3) {
        for (std::size_t k = 0; k + 3 < list.size(); k += 4) {
            TKesField& field = Fields.Add();
            field.Enabled = list[k] == "1";
            field.DisplayName = list[k + 1];
            field.ActionName = list[k + 2];
            field.LocalName = list[k + 3];
        }
    }
    UseScript = AsBoolean("$0219", Properties, false);
    Script = AsString("$0220", Properties);
}

// Same rule as the print action: the file's error screen, when the file has one.
void TActionSave::InitNew(const TKestrumFile& File) {
    if (!File.ErrorScreen.empty())
        GoToError = File.ErrorScreen;
}

// Also matches on the table name or anywhere in the script, beyond what the base action searches.
bool TActionSave::Find(std::string_view S) const {
    return TKestrumAction::Find(S) || ContainsText(TableName, S) || ContainsText(Script, S);
}

// Offers one value, the action's name followed by .Id, e.g. Save1.Id for an action named Save1.
void TActionSave::GetValues(std::vector<std::string>& Items) const {
    Items.push_back(ActionName() + ".Id");
}

// The script counts only when it holds the name in square brackets, matched exactly with case: for
// Name Scan, a script containing [Scan] refers to it but one with Scan alone does not. Error jump,
// action value and each field's ActionName go through RefersTo instead.
bool TActionSave::References(std::string_view Name) const {
    if (RefersTo(Name, GoToError) || RefersTo(Name, ActionValue))
        return true;
    if (Script.find("[" + std::string(Name) + "]") != std::string::npos)
        return true;
    for (int i = 0; i < Fields.Count(); ++i)
        if (RefersTo(Name, Fields.Items(i).ActionName))
            return true;
    return false;
}

} // namespace ferro
