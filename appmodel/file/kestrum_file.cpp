/*
 * Gives the app file its published property list for form-file reading and writing, builds and
 * tears down its action and trigger containers and default screen, and forwards action and trigger
 * edits to those containers. When a reader hands in a new container, the file swaps it in and
 * keeps the old one emptied until the file is destroyed. Saving writes sectioned or form-file text
 * by format, and encloses it in the cipher envelope when FilePassword is set. The file also
 * gathers the registry of all app classes.
 */
#include "appmodel/file/kestrum_file.h"

#include "appmodel/actions/action_classes.h"
#include "appmodel/actions/screen_actions.h"
#include "appmodel/file/cipher_envelope.h"
#include "appmodel/file/sectioned_text_writer.h"
#include "appmodel/triggers/trigger_classes.h"
#include "shared/expr/functions/expr_functions.h"
#include "shared/forms/form_text_writer.h"
#include "shared/platform/version_info.h"
#include "shared/text/string_utils.h"

namespace ferro {

// ---- TKestrumExprEnvironment ----

TKestrumExprEnvironment::TKestrumExprEnvironment() {
    RegisterFunctions(*this, true);
}

void TKestrumExprEnvironment::CalcDataField(const std::u16string& FieldName, ExprValue& Result) {
    TdsExprEnvironment::CalcDataField(FieldName, Result);
}

// ---- TKestrumFile ----

ClassDecl TKestrumFile::Published() {
    using F = TKestrumFile;
    // Each entry ties a property name of the form-file text to a member. Version and WebBackground
    // are set through their setters, and Styles maps to the private styles_.
    return {"TKestrumFile",
            {
                Prop("Version", &F::Version, &F::SetVersion),
                Prop("Ver3Compatible", &F::Ver3Compatible, Default(true)),
                Prop("FilePassword", &F::FilePassword),
                Prop("Width", &F::Width),
                Prop("Height", &F::Height),
                Prop("GridSize", &F::GridSize, Default(1)),
                Prop("ShowLineNumbers", &F::ShowLineNumbers, Default(false)),
                Prop("SaveHistory", &F::SaveHistory, Default(true)),
                Prop("Ferrolink", &F::Ferrolink),
                Prop("ScriptServer", &F::ScriptServer),
                Prop("SoapServer", &F::SoapServer),
                Prop("JSonServer", &F::JSonServer),
                Prop("CdsServer", &F::CdsServer),
                Prop("CdsUser", &F::CdsUser),
                Prop("CdsPassword", &F::CdsPassword),
                Prop("DuplicatedNames", &F::DuplicatedNames),
                Prop("Globals", &F::Globals, Default(false)),
                Prop("ExitToOS", &F::ExitToOS),
                Prop("ExitPassword", &F::ExitPassword),
                Prop("Timeout", &F::Timeout),
                Prop("SyncInterval", &F::SyncInterval),
                Prop("SyncScreen", &F::SyncScreen),
                Prop("ErrorScreen", &F::ErrorScreen),
                Prop("KeepTables", &F::KeepTables),
                Prop("NewApi", &F::NewApi),
                Prop("DeleteImages", &F::DeleteImages),
                Prop("Maximized", &F::Maximized),
                Prop("OnScreenKeyboard", &F::OnScreenKeyboard),
                Prop("LoadData", &F::LoadData),
                Prop("PublishCsv", &F::PublishCsv),
                Prop("NoErrorDialogs", &F::NoErrorDialogs),
                Prop("ScrollBars", &F::ScrollBars),
                Prop("AutoCheckClient", &F::AutoCheckClient),
                Prop("AutoCheckApp", &F::AutoCheckApp),
                Prop("AppVersion", &F::AppVersion),
                Prop("BuildNumber", &F::BuildNumber),
                Prop("AutoIncVersion", &F::AutoIncVersion),
                Prop("CheckHour", &F::CheckHour),
                Prop("AskToUpdate", &F::AskToUpdate),
                Prop("EnableCom", &F::EnableCom),
                Prop("ComGoto", &F::ComGoto),
                Prop("ComExpr", &F::ComExpr),
                Prop("ComParams", &F::ComParams),
                Prop("Replacements", &F::Replacements),
                Prop("FontName", &F::FontName),
                Prop("DefaultBackground", &F::DefaultBackground, Default(clBlack)),
                Prop("WebBackground", &F::WebBackground, &F::SetWebBackground, NotStored),
                Prop("WebGradient", &F::WebGradient),
                Prop("ToServerDatabases", &F::ToServerDatabases),
                Prop("FromServerDatabases", &F::FromServerDatabases),
                Prop("ToTerminalDatabases", &F::ToTerminalDatabases),
                Prop("FromTerminalDatabases", &F::FromTerminalDatabases),
                Prop("Variables", &F::Variables),
                Prop("Labels", &F::Labels),
                Prop("Translations", &F::Translations),
                Prop("Images", &F::Images),
                Prop("Sounds", &F::Sounds),
                Prop("Keyboards", &F::Keyboards),
                Prop("Videos", &F::Videos),
                Prop("Test", &F::Test),
                Prop("TestFerrolink", &F::TestFerrolink),
                Prop("TestScriptServer", &F::TestScriptServer),
                Prop("TestJSonServer", &F::TestJSonServer),
                Prop("TestCdsServer", &F::TestCdsServer),
                Prop("TestCdsUser", &F::TestCdsUser),
                Prop("TestCdsPassword", &F::TestCdsPassword),
                Prop("TestPrefix", &F::TestPrefix),
                Prop("TestParameters", &F::TestParameters),
                Prop("CustomColors", &F::CustomColors),
                Prop("Defaults", &F::Defaults, NotStored),
                Prop("Styles", &F::styles_),
                Prop("CdsConnectType", &F::CdsConnectType),
                Prop("CdsConnectHost", &F::CdsConnectHost),
                Prop("CdsConnectDatabase", &F::CdsConnectDatabase),
                Prop("CdsConnectUserName", &F::CdsConnectUserName),
                Prop("CdsConnectPassword", &F::CdsConnectPassword),
            }};
}

TKestrumFile::TKestrumFile()
    : version_(GetFileVersionString("/proc/self/exe", 3)),
      actions_(std::make_unique<TActionsContainer>()),
      triggers_(std::make_unique<TTriggersContainer>()), styles_(std::make_unique<TStyles>(this)),
      exprEnvironment_(std::make_unique<TKestrumExprEnvironment>()) {
    // actions_ is built in the initializer list before this can be given to it as its file.
    actions_->SetFile(this);
    // The screen of the actions that no screen action precedes: owned by the
    // file, in no list.
    defaultScreen_ = std::make_unique<TActionScreen>();
}

TKestrumFile::~TKestrumFile() {
    // The screen and the triggers go before the actions, as they were made
    // after them.
    defaultScreen_.reset();
    triggers_.reset();
    actions_.reset();
    // The retired containers go last, after the live ones.
    retiredContainers_.clear();
}

void TKestrumFile::SetStyles(std::unique_ptr<TStyles> Styles) {
    // A null argument keeps the current styles; a new one destroys the old.
    if (Styles == nullptr || Styles == styles_)
        return;
    styles_ = std::move(Styles);
}

// The action and trigger calls forward to the containers; each returned reference is the item now
// held by its container.
TKestrumAction& TKestrumFile::AddAction(std::unique_ptr<TKestrumAction> Action) {
    return actions_->Add(std::move(Action));
}

TKestrumAction& TKestrumFile::InsertAction(int Index, std::unique_ptr<TKestrumAction> Action) {
    return actions_->Insert(Index, std::move(Action));
}

void TKestrumFile::DeleteAction(int Index) {
    actions_->Delete(Index);
}

void TKestrumFile::MoveAction(int FromIndex, int ToIndex) {
    actions_->Move(FromIndex, ToIndex);
}

int TKestrumFile::IndexOfAction(const TKestrumAction& Action) const {
    return actions_->IndexOf(Action);
}

TKestrumTrigger& TKestrumFile::AddTrigger(std::unique_ptr<TKestrumTrigger> Trigger) {
    return triggers_->Add(std::move(Trigger));
}

TKestrumTrigger& TKestrumFile::InsertTrigger(int Index, std::unique_ptr<TKestrumTrigger> Trigger) {
    return triggers_->Insert(Index, std::move(Trigger));
}

void TKestrumFile::DeleteTrigger(int Index) {
    triggers_->Delete(Index);
}

// The previous default screen is destroyed; a null argument leaves none.
void TKestrumFile::SetDefaultScreen(std::unique_ptr<TKestrumAction> Screen) {
    defaultScreen_ = std::move(Screen);
}

// With Ver3Compatible, these two fields join each line, as the label and action lines of the
// conversion test show.
std::string TKestrumFile::WriteInputAndOutputData() const {
    return Ver3Compatible ? "Input data|Output data|" : "";
}

// Actions come before triggers; the default screen is not a child.
void TKestrumFile::GetChildren(const std::function<void(TComponent&)>& Proc) const {
    Proc(*actions_);
    Proc(*triggers_);
}

TComponent* TKestrumFile::AdoptChild(std::unique_ptr<TComponent> Child) {
    // The replaced container loses its items at once; the empty object
    // itself stays until the file goes, because a reader may still hold it
    // (a later block of the same text naming it).
    if (auto* actions = dynamic_cast<TActionsContainer*>(Child.get())) {
        // Ownership passes from Child to actions_ here, so Child must not delete the object when
        // it goes out of scope.
        Child.release();
        actions_->Clear();
        // The old container is emptied and detached from the file before it is retired.
        actions_->SetFile(nullptr);
        retiredContainers_.push_back(std::move(actions_));
        actions_.reset(actions);
        actions_->SetFile(this);
        return actions;
    }
    // The trigger container has no file to set, but otherwise goes the same way.
    if (auto* triggers = dynamic_cast<TTriggersContainer*>(Child.get())) {
        Child.release();
        triggers_->Clear();
        retiredContainers_.push_back(std::move(triggers_));
        triggers_.reset(triggers);
        return triggers;
    }
    // Any other child is not adopted, and Child deletes it on return.
    return nullptr;
}

void TKestrumFile::SaveToStrings(std::vector<std::string>& Sl, std::string_view Format,
                                 bool WithDebugInfo) {
    // ".kesxxx" and ".kes" in any letter case give sectioned text; any other format gives
    // form-file text. IsKesxFormat is set before writing so that it records the chosen format.
    if (SameTextIgnoringCase(Format, ".kesxxx") || SameTextIgnoringCase(Format, ".kes")) {
        IsKesxFormat = false;
        WriteSectionedText(*this, Sl, WithDebugInfo);
    } else {
        IsKesxFormat = true;
        ComponentToStrings(*this, Sl);
    }
    // The lines are joined with CR LF and enciphered in the file's code page, and Sl is replaced
    // by the single envelope line.
    if (!FilePassword.empty()) {
        std::string envelope = EncloseInEnvelope(LinesToText(Sl), codePage_, EnvelopePassword);
        Sl.assign(1, std::move(envelope));
    }
}

// ---- The class list ----

std::vector<RegisteredClass> AppModelClasses() {
    // Each folder keeps the list of its own classes.
    std::vector<RegisteredClass> classes = ActionClasses();
    // Action classes come first, then trigger classes.
    const std::vector<RegisteredClass> triggers = TriggerClasses();
    classes.insert(classes.end(), triggers.begin(), triggers.end());
    return classes;
}

ClassRegistry MakeAppClassRegistry() {
    return ClassRegistry(AppModelClasses());
}

} // namespace ferro
