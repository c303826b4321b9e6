#pragma once

// The root object of one app file: the app's settings, its ordered list of
// actions, its triggers, database definitions, print labels, variables,
// styles and a few string lists. It is read from and written as the design
// tool's form-file text, and written as the terminals' sectioned text.

#include "appmodel/actions/kestrum_action.h"
#include "appmodel/definitions/app_variables.h"
#include "appmodel/definitions/database_definitions.h"
#include "appmodel/definitions/print_labels.h"
#include "appmodel/file/cipher_envelope.h"
#include "appmodel/file/sectioned_text_reader.h"
#include "appmodel/triggers/kestrum_trigger.h"
#include "shared/expr/expr_environment.h"
#include "shared/expr/expr_value.h"
#include "shared/forms/class_registry.h"
#include "shared/text/code_page.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

enum class TCdsType { ctMySql, ctSql };
inline constexpr std::string_view kCdsTypeNames[] = {"ctMySql", "ctSql"};
constexpr std::span<const std::string_view> EnumNames(TCdsType) {
    return kCdsTypeNames;
}

// The expression environment of an app file: all built-in functions, the
// aggregates included. The app model evaluates nothing itself.
class TKestrumExprEnvironment : public TdsExprEnvironment {
public:
    TKestrumExprEnvironment();
    void CalcDataField(const std::u16string& FieldName, ExprValue& Result) override;
};

class TKestrumFile : public PublishedClass<TKestrumFile, TComponent> {
public:
    static ClassDecl Published();
    TKestrumFile();
    ~TKestrumFile() override;

    // ---- Published settings (form-file text lists them in this order) ----

    // The running program's version with three numbers; assigning does
    // nothing.
    const std::string& Version() const { return version_; }
    void SetVersion(const std::string&) {}

    bool Ver3Compatible = true;
    std::string FilePassword; // not empty: saved text goes into the cipher envelope
    std::int32_t Width = 240;
    std::int32_t Height = 320;
    std::int32_t GridSize = 1;
    bool ShowLineNumbers = false;
    bool SaveHistory = true;
    std::string Ferrolink;
    std::string ScriptServer;
    std::string SoapServer;
    std::string JSonServer;
    std::string CdsServer;
    std::string CdsUser;
    std::string CdsPassword;
    // Action names that the sectioned-text reader found more than once.
    const std::vector<std::string>& DuplicatedNames() const { return duplicatedNames_; }
    std::vector<std::string>& DuplicatedNamesList() { return duplicatedNames_; }
    bool Globals = false;
    bool ExitToOS = false;
    std::string ExitPassword;
    std::int32_t Timeout = 60;
    std::int32_t SyncInterval = 0;
    std::string SyncScreen;
    std::string ErrorScreen;
    bool KeepTables = false;
    bool NewApi = true;
    bool DeleteImages = false;
    bool Maximized = false;
    bool OnScreenKeyboard = false;
    bool LoadData = false;
    bool PublishCsv = false;
    bool NoErrorDialogs = false;
    bool ScrollBars = false;
    bool AutoCheckClient = false;
    bool AutoCheckApp = false;
    std::string AppVersion = "1";
    std::int32_t BuildNumber = 0;
    bool AutoIncVersion = true;
    std::int32_t CheckHour = 0;
    bool AskToUpdate = false;
    bool EnableCom = false;
    std::string ComGoto;
    std::string ComExpr;
    std::vector<std::string> ComParams;
    std::vector<std::string> Replacements;
    std::string FontName;
    TColor DefaultBackground = clBlack;
    // An older name of DefaultBackground, read but never written.
    TColor WebBackground() const { return DefaultBackground; }
    void SetWebBackground(TColor Value) { DefaultBackground = Value; }
    std::string WebGradient;
    TServerDatabases ToServerDatabases{this};
    TServerDatabases FromServerDatabases{this};
    TToTerminalDatabases ToTerminalDatabases{this};
    TFromTerminalDatabases FromTerminalDatabases{this};
    TVariables Variables{this};
    TPrintLabels Labels{this};
    std::vector<std::string> Translations;
    std::vector<std::string> Images;
    std::vector<std::string> Sounds;
    std::vector<std::string> Keyboards;
    std::vector<std::string> Videos;
    bool Test = false;
    std::string TestFerrolink;
    std::string TestScriptServer;
    std::string TestJSonServer;
    std::string TestCdsServer;
    std::string TestCdsUser;
    std::string TestCdsPassword;
    std::string TestPrefix;
    std::string TestParameters;
    std::vector<std::string> CustomColors;
    TDefaults Defaults; // in memory only
    // The file owns its styles; SetStyles hands a new collection over to the
    // file (nothing else frees it), and a null one leaves the styles as they
    // are.
    TStyles& Styles() const { return *styles_; }
    void SetStyles(std::unique_ptr<TStyles> Styles);
    TCdsType CdsConnectType = TCdsType::ctMySql;
    std::string CdsConnectHost;
    std::string CdsConnectDatabase;
    std::string CdsConnectUserName;
    std::string CdsConnectPassword;

    // ---- Actions and triggers ----

    int ActionsCount() const { return actions_->Count(); }
    int TriggersCount() const { return triggers_->Count(); }
    // EListError outside the list.
    TKestrumAction& Actions(int Index) const { return actions_->Actions(Index); }
    TKestrumAction& GetAction(int Index) const { return actions_->Actions(Index); }
    TKestrumTrigger& Triggers(int Index) const { return triggers_->Triggers(Index); }
    TKestrumTrigger& GetTrigger(int Index) const { return triggers_->Triggers(Index); }
    TActionsContainer& ActionsContainer() const { return *actions_; }
    TTriggersContainer& TriggersContainer() const { return *triggers_; }

    TKestrumAction& AddAction(std::unique_ptr<TKestrumAction> Action);
    TKestrumAction& InsertAction(int Index, std::unique_ptr<TKestrumAction> Action);
    void DeleteAction(int Index);
    void MoveAction(int FromIndex, int ToIndex);
    int IndexOfAction(const TKestrumAction& Action) const;
    TKestrumTrigger& AddTrigger(std::unique_ptr<TKestrumTrigger> Trigger);
    TKestrumTrigger& InsertTrigger(int Index, std::unique_ptr<TKestrumTrigger> Trigger);
    void DeleteTrigger(int Index);

    // The screen of the actions that no screen action precedes: a new file
    // has a screen action of its own, in no list (nullptr only after
    // SetDefaultScreen with none).
    TKestrumAction* DefaultScreen() const { return defaultScreen_.get(); }
    void SetDefaultScreen(std::unique_ptr<TKestrumAction> Screen);

    // ---- Other state ----

    bool Changed() const { return changed_; }
    void SetChanged(bool Value) { changed_ = Value; }
    std::string FileName;
    // True after the file was last written as form-file text, False after
    // sectioned text.
    bool IsKesxFormat = true;
    // MD5 digest of the file as last loaded or saved.
    std::string Crc;
    // The lines of the sectioned text's section "secret" (app data).
    std::vector<std::string> Secret;
    // The system's ANSI code page, used by the cipher envelope.
    const CodePage& AnsiCodePage() const { return codePage_; }
    void SetAnsiCodePage(CodePage Page) { codePage_ = std::move(Page); }

    TKestrumExprEnvironment& ExprEnvironment() const { return *exprEnvironment_; }

    // ---- Writing ----

    // Format ".kesxxx" or ".kes" (any letter case): the sectioned text is
    // appended to Sl, the "Breakpoints" section only WithDebugInfo. Any other
    // format: Sl is replaced by the form-file text. Afterwards, when
    // FilePassword is set, Sl holds the cipher envelope of its text as one
    // line; a cipher error propagates and Sl keeps the plain text.
    void SaveToStrings(std::vector<std::string>& Sl, std::string_view Format, bool WithDebugInfo);

    // The pair of fixed fields "Input data|Output data|" when Ver3Compatible,
    // else the empty text.
    std::string WriteInputAndOutputData() const;

    // ---- Loading and saving (the file named by FileName) ----

    // Reads FileName into a file fresh from construction: form-file text or
    // sectioned text, told apart by content, either of them in the cipher
    // envelope; a ".kes" file through the converter. Crc becomes the digest
    // of the file on disk. Fails with a file error when the file cannot be
    // read, EInvalidFileFormat for text that is neither form, an empty file
    // included, and as ReadSectionedText says for broken sectioned text.
    void LoadFromFile();
    // Writes the file in the form that FileName's extension selects
    // (".kesxxx" and ".kes" sectioned text, anything else form-file text),
    // replacing it atomically; with SaveHistory a numbered form-file copy
    // goes to the history folder beside it, unless it equals the newest
    // copy. Whatever can fail (the text, the conversion, the new file under
    // its temporary name) comes before the history copy, so a failed save
    // raises and leaves every file as it was. Clears Changed only when
    // everything was written.
    void SaveToFile();
    // Reads form-file text into the file; whatever cannot be read is
    // skipped (and told to OnReadProblem).
    void LoadComponentText(const std::vector<std::string>& List);

    // The password of the cipher envelope (a setting; the stored files use
    // the default).
    std::string EnvelopePassword{kDefaultEnvelopePassword};
    // The converter of the older ".kes" form, started with one file path:
    // it turns X.kes into X.kesxxx and X.kesxxx into X.kes beside it. The
    // default is "Kes2xxx.exe" in the running program's folder.
    std::string ConverterPath = DefaultConverterPath();
    static std::string DefaultConverterPath();
    // Told about what reading passes over: an action line of an unknown
    // type, a property or object of form-file text that cannot be read.
    ReadProblemHandler OnReadProblem;

    // ---- Design queries ----

    // The first action whose ActionName equals S, letters A to Z compared
    // without case; nullptr when none.
    TKestrumAction* FindAction(std::string_view S) const;
    // The same with S cut before its first "." (a value reference).
    TKestrumAction* FindActionEx(std::string_view S) const;
    // The index of the action FindAction finds, or -1.
    int FindActionIndex(std::string_view S) const;
    // The first action whose ActionId equals S, A to Z without case.
    TKestrumAction* FindBaseName(std::string_view S) const;
    // Whether any table of the app has exactly this name.
    bool TableExits(std::string_view TableName) const;
    // The names below are added to the caller's list; nothing is cleared.
    void GetAllTables(std::vector<std::string>& Items) const;
    void GetItemsForTable(std::vector<std::string>& Items) const;
    void GetSearchActionsWithTable(std::string_view TblName, std::vector<std::string>& Sl) const;
    void GetVisibleActions(std::vector<std::string>& Items) const;
    void GetColumnNames(std::string_view TableName, std::vector<std::string>& Ids,
                        std::vector<std::string>& Names) const;
    void GetTableColumns(std::string_view TableName, std::vector<std::string>& FieldNames,
                         std::vector<std::string>& Fieldids, bool WithRowNumber) const;
    void GetActionValues(std::vector<std::string>& Items) const;
    void GetActionsWithSetValue(std::vector<std::string>& Items) const;
    // An entry of References: the user's name and the action or trigger.
    struct Reference {
        std::string Name;
        TComponent* Object = nullptr;
        bool operator==(const Reference&) const = default;
    };
    // ResultList := the actions (outside IgnoreScreen's screen) and then the
    // triggers that refer to Name.
    void References(std::string_view Name, std::vector<Reference>& ResultList,
                    const TKestrumAction* IgnoreScreen) const;
    // Hands each action its text of language LangIdx from Translations.
    void Translate(int LangIdx);
    // An expression event handler: every variable is the empty text.
    void OnAddExpressionVariable(const void* Sender, const std::string& VariableName,
                                 ExprValue& Value) const;

    // Operations without effect, kept for the design tool.
    void RemoveHandles() {}
    void ResetHandels() {}

    // The actions and triggers containers as the children of form-file text.
    void GetChildren(const std::function<void(TComponent&)>& Proc) const override;
    // A container read from form-file text replaces the file's container of
    // that kind (with its items); anything else is refused.
    TComponent* AdoptChild(std::unique_ptr<TComponent> Child) override;

private:
    std::string version_;
    std::vector<std::string> duplicatedNames_;
    std::unique_ptr<TActionsContainer> actions_;
    std::unique_ptr<TTriggersContainer> triggers_;
    std::unique_ptr<TStyles> styles_;
    std::unique_ptr<TKestrumAction> defaultScreen_;
    std::unique_ptr<TKestrumExprEnvironment> exprEnvironment_;
    std::vector<std::unique_ptr<TComponent>> retiredContainers_;
    CodePage codePage_;
    bool changed_ = false;
};

// The classes that form-file text of an app file may create, in one explicit
// list (the app file itself is not among them: readers fill an existing
// one).
std::vector<RegisteredClass> AppModelClasses();
// A registry of those classes, for StringsToComponent.
ClassRegistry MakeAppClassRegistry();

} // namespace ferro
