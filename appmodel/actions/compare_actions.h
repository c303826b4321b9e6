#pragma once

// The actions that decide where the terminal program goes next: the
// comparison (two values or an expression, or a switch over cases), the
// dialog (a message or question and its answer) and the hold action.

#include "appmodel/actions/kestrum_action.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

enum class TCompareType { ctIf, ctSwitch };
inline constexpr std::string_view kCompareTypeNames[] = {"ctIf", "ctSwitch"};
constexpr std::span<const std::string_view> EnumNames(TCompareType) {
    return kCompareTypeNames;
}

enum class TDialogType { dtOk, dtOkCancel, dtYesNo, dtWarning, dtError, dtInput };
inline constexpr std::string_view kDialogTypeNames[] = {"dtOk",      "dtOkCancel", "dtYesNo",
                                                        "dtWarning", "dtError",    "dtInput"};
constexpr std::span<const std::string_view> EnumNames(TDialogType) {
    return kDialogTypeNames;
}

class TActionCompare : public PublishedClass<TActionCompare, TKestrumAction> {
public:
    static ClassDecl Published();

    TCompareType CompareType = TCompareType::ctIf;
    bool UseActionValue1 = false;
    bool UseActionValue2 = false;
    std::string ActionValue1;
    std::string ActionValue2;
    std::string StaticValue1;
    std::string StaticValue2;
    std::string GoToTrue;
    std::string GoToFalse;
    bool CompareNumeric = false;
    bool CompareText = false;
    std::string NumericOperator = "=";
    std::string TextOperator = "=";
    bool IsExpression = false;
    std::string Expression;
    bool IgnoreErrors = false;
    bool StopOnError = true;
    std::string GoToError;
    std::string Cases;

    int GetImageIndex() const override { return 9; }
    // Expression and Cases are written as one line each (a line break becomes a
    // blank), so that they cannot break the "Action" section.
    std::string Write(const TKestrumFile& file) const override;
    std::string BaseName() const override { return "Comparison "; }
    // A type outside the enumeration reads as ctIf.
    void Init(const TKestrumFile& file, const std::vector<std::string>& properties) override;

    bool Next() const override { return false; }
    void InitNew(const TKestrumFile& file) override;
    void AfterAdded(int position) override;
    // Behind an operation or input action, ActionValue1 takes its name.
    void AddedBehind(TKestrumAction& action) override;
    bool References(std::string_view name) const override;
};

class TActionDialog : public PublishedClass<TActionDialog, TKestrumAction> {
public:
    static ClassDecl Published();

    bool UseActionValue = false;
    std::string ActionValue;
    std::string StaticValue;
    TDialogType DialogType = TDialogType::dtOk;
    std::string GoToTrue;
    std::string GoToFalse;

    int GetImageIndex() const override { return 17; }
    std::string Write(const TKestrumFile& file) const override;
    std::string BaseName() const override { return "Dialog "; }
    // A missing type, or one outside the enumeration, reads as dtOk; a
    // malformed number fails with EConvertError.
    void Init(const TKestrumFile& file, const std::vector<std::string>& properties) override;

    bool Next() const override { return false; }
    std::string AdditionalInfo() const override { return StaticValue; }
    void GetValues(std::vector<std::string>& items) const override;
    bool References(std::string_view name) const override;
};

// Holds the program. Its line is its name and identifier alone.
class TActionHold : public PublishedClass<TActionHold, TKestrumAction> {
public:
    static ClassDecl Published() { return {"TActionHold", {}}; }

    int GetImageIndex() const override { return 7; }
    std::string Write(const TKestrumFile& file) const override;
    std::string BaseName() const override { return "Holde "; }
    bool Next() const override { return false; }
};

} // namespace ferro
