#pragma once

// The operation action: computes or does one thing chosen from a list of
// operations (arithmetic and text functions, table, row and column
// functions, settings, expressions, element operations on other actions,
// export and more) and sends the result to an action.

#include "appmodel/actions/kestrum_action.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

enum class TOperationType {
    otNone,
    otTextSize,
    otMath,
    otText,
    otTextCopy,
    otTable,
    otRow,
    otColumn,
    otSetting,
    otExpression,
    otTranslate,
    otBarcode,
    otParameter,
    otSpeechToText,
    otOCR,
    otDownload,
    otScan,
    otRegEx,
    otClearActions,
    otShow,
    otHide,
    otEnable,
    otDisable,
    otSetColor,
    otSetTextColor,
    otSetValues,
    otExport,
};
inline constexpr std::string_view kOperationTypeNames[] = {
    "otNone",         "otTextSize",     "otMath",    "otText",       "otTextCopy",  "otTable",
    "otRow",          "otColumn",       "otSetting", "otExpression", "otTranslate", "otBarcode",
    "otParameter",    "otSpeechToText", "otOCR",     "otDownload",   "otScan",      "otRegEx",
    "otClearActions", "otShow",         "otHide",    "otEnable",     "otDisable",   "otSetColor",
    "otSetTextColor", "otSetValues",    "otExport",
};
constexpr std::span<const std::string_view> EnumNames(TOperationType) {
    return kOperationTypeNames;
}

enum class TTextFrom { tfBeginning, tfEnd };
inline constexpr std::string_view kTextFromNames[] = {"tfBeginning", "tfEnd"};
constexpr std::span<const std::string_view> EnumNames(TTextFrom) {
    return kTextFromNames;
}

// The word of an element operation ("Clear", "Show", ... "SetValues"); empty
// for the other operations.
std::string_view ElementWord(TOperationType operation);
// The element operation of a word, exact; nothing for any other text.
std::optional<TOperationType> ElementOperation(std::string_view word);

class TActionOperation : public PublishedClass<TActionOperation, TKestrumAction> {
public:
    static ClassDecl Published();

    std::string TableName;
    std::string ColumnName;
    bool UseActionValue1 = false;
    bool UseActionValue2 = false;
    bool UseActionValue3 = false;
    std::string ActionValue1;
    std::string ActionValue2;
    std::string ActionValue3;
    std::string StaticValue1;
    std::string StaticValue2;
    std::string StaticValue3;
    std::string SendResultTo;
    TOperationType Operation = TOperationType::otNone;
    std::string Operator1;
    TTextFrom TextFrom = TTextFrom::tfBeginning;
    std::int32_t TextStart = 1;
    std::int32_t TextEnd = 1;
    std::string ActionToOperateOn;
    bool ShowDialog = true;
    std::string Expression;
    TColor Color = static_cast<TColor>(0);
    bool UsePropValue = false;
    std::string PropValue;
    bool UseValueForOperate = false;
    bool ExportWithHeader = false;
    bool Overwrite = false;
    std::string Search;
    bool IgnoreErrors = false;
    bool StopOnError = true;
    std::string GoToError;

    // Older names of the third value, read from older form-file text only.
    bool UseRowActionValue() const { return UseActionValue3; }
    void SetUseRowActionValue(bool Value) { UseActionValue3 = Value; }
    const std::string& RowActionValue() const { return ActionValue3; }
    void SetRowActionValue(const std::string& Value) { ActionValue3 = Value; }
    const std::string& RowStaticValue() const { return StaticValue3; }
    void SetRowStaticValue(const std::string& Value) { StaticValue3 = Value; }

    // The older element word. Setting one of the eight words also sets
    // Operation; any other text is only kept.
    const std::string& ActionOperation() const { return actionOperation_; }
    void SetActionOperation(const std::string& Value);
    // Older flag, set only: True makes the operation an expression.
    bool IsExpression() const { return false; }
    void SetIsExpression(bool Value);

    // Copies the published properties; the older element word is copied as
    // text, never through its setter, so it cannot override Operation.
    void Assign(const TPersistent& Source) override;

    int GetImageIndex() const override { return 13; }
    std::string Write(const TKestrumFile& file) const override;
    std::string BaseName() const override { return "Mathematical "; }
    // Besides the older reading, a line of a regular expression or an
    // export keeps its operation and its values, and an operation number
    // outside the list reads as otNone.
    void Init(const TKestrumFile& file, const std::vector<std::string>& properties) override;

    void GetValues(std::vector<std::string>& items) const override;
    void InitNew(const TKestrumFile& file) override;
    void AddedBehind(TKestrumAction& action) override;
    bool References(std::string_view name) const override;

    // The storing rules of form-file text.
    bool StoresSendResultTo() const;
    bool StoresTextPosition() const;
    bool StoresColor() const;
    bool StoresExport() const;

private:
    std::string actionOperation_;
};

} // namespace ferro
