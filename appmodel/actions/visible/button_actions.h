#pragma once

// The button, which continues the program at another action when it is
// pressed, and the go-to action, which does so without a control.

#include "appmodel/actions/visible/visible_action.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TActionButton : public PublishedClass<TActionButton, TKestrumVisibleAction> {
public:
    static ClassDecl Published();
    TActionButton() = default;

    std::string StyleName;
    TAlignment Alignment = TAlignment::taCenter;
    TColor Color = clBlack;
    std::string Text;
    bool UseActionValue = false;
    std::string ActionValue;
    bool TextBold = false;
    TColor TextColor = clBlack;
    std::int32_t TextSize = 0;
    std::string BackgroundImage;
    bool UseBackgroundImageAction = false;
    std::string BackgroundImageAction;
    std::string GoToAction;
    bool GotoValueOfAction = false;
    bool ValidateScreen = false;
    bool Async = false;
    bool RoundCorners = false;
    std::string Value;
    std::string SendTo;
    std::string Hint;

    int GetImageIndex() const override { return 1; }
    std::string BaseName() const override { return "Button "; }
    std::string Write(const TKestrumFile& File) const override;
    // Hint is not read: it stays empty.
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    void InitNew(const TKestrumFile& File) override;
    std::string AdditionalInfo() const override;
    bool References(std::string_view Name) const override;
    void GetTranslationText(std::vector<std::string>& Sl) const override;

private:
    bool StoresActionValue() const { return UseActionValue; }
    bool StoresSendTo() const { return !Value.empty(); }
};

// Continues at GoToAction, or at the action named by its value.
class TActionGoTo : public PublishedClass<TActionGoTo, TKestrumAction> {
public:
    static ClassDecl Published();
    TActionGoTo() = default;

    std::string GoToAction;
    bool GotoValueOfAction = false;
    bool Loop = false;

    int GetImageIndex() const override { return 8; }
    std::string BaseName() const override { return "Gotod "; }
    std::string Write(const TKestrumFile& File) const override;
    // The third field of the line is the target, whatever it holds; a line
    // of fewer fields fails with EListError.
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    bool Next() const override { return false; }
    std::string AdditionalInfo() const override;
    bool References(std::string_view Name) const override;
};

} // namespace ferro
