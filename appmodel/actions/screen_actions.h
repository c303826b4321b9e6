#pragma once

// The screen action, which starts a screen of the terminal program, and the
// save action, which writes values of other actions into a table of the
// terminal's database.

#include "appmodel/actions/action_items.h"
#include "appmodel/actions/kestrum_action.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TKestrumScreen;

// Starts a screen: the actions behind it, up to the next screen action,
// belong to it. A preview panel of the design tool may show it.
class TActionScreen : public PublishedClass<TActionScreen, TKestrumAction> {
public:
    static ClassDecl Published();
    TActionScreen() = default;
    // Unlinks the preview panel that shows the screen.
    ~TActionScreen() override;

    std::string BackgroundImage;
    bool UseBackgroundImageAction = false;
    std::string BackgroundImageAction;
    bool NewScreen = true;
    bool NewKes = false;
    std::string KesFile;
    bool FreeEdits = false;
    bool ClearData = false;
    bool Hidden = false;
    bool ClearCache = false;
    bool StartProgramPath = false;
    std::string ProgramPath;
    bool Popup = false;
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;

    int GetImageIndex() const override { return 5; }
    std::string BaseName() const override { return "Newscreen "; }
    std::string Write(const TKestrumFile& File) const override;
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    void InitNew(const TKestrumFile& File) override;
    bool IsScreen() const override { return true; }

    // The preview panel that shows the screen; nullptr without one. The
    // panel sets it (TKestrumScreen::SetScreen); it is a back reference only.
    TKestrumScreen* VisibleScreen() const { return visibleScreen_; }
    // Asks the preview panel, when there is one, to repaint itself.
    void InvalidateScreen() const;

private:
    friend class TKestrumScreen;
    TKestrumScreen* visibleScreen_ = nullptr;
};

enum class TSaveOperation { soAdd, soUpdate };
inline constexpr std::string_view kSaveOperationNames[] = {"soAdd", "soUpdate"};
constexpr std::span<const std::string_view> EnumNames(TSaveOperation) {
    return kSaveOperationNames;
}

// Adds or updates rows of a table of the terminal's database from the values
// of other actions, optionally after deleting the table's rows.
class TActionSave : public PublishedClass<TActionSave, TKestrumAction> {
public:
    static ClassDecl Published();
    TActionSave() = default;

    std::string TableName;
    bool DeleteRowsBeforeSave = false;
    TSaveOperation Operation = TSaveOperation::soAdd;
    std::string ActionValue;
    bool IgnoreErrors = false;
    bool StopOnError = true;
    std::string GoToError;
    // The fields; assigning another collection copies its items.
    TKesFields Fields{this};
    bool UpdateOrAdd = false;
    bool ShowDialog = true;
    bool UseScript = false;
    std::string Script;

    int GetImageIndex() const override { return 10; }
    std::string BaseName() const override { return "Files "; }
    std::string Write(const TKestrumFile& File) const override;
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    void InitNew(const TKestrumFile& File) override;
    bool Find(std::string_view S) const override;
    std::string AdditionalInfo() const override { return TableName; }
    void GetValues(std::vector<std::string>& Items) const override;
    bool References(std::string_view Name) const override;

private:
    bool StoresActionValue() const { return Operation == TSaveOperation::soUpdate && !UseScript; }
    bool StoresGoToError() const { return !StopOnError; }
    bool StoresFields() const { return !UseScript; }
};

} // namespace ferro
