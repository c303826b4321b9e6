#pragma once

// The input action: a field that the user fills by keyboard or scanner, or
// a picker, check box, drop-down list, signature pad, toggle or multi-line
// box, with the checks that the terminal applies to the entry. Its value is
// what the user entered.

#include "appmodel/actions/visible/visible_action.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

enum class TInputType : std::uint8_t {
    itAlphaNumeric,
    itAlpha,
    itNumeric,
    itNumbersOnly,
    itDate,
    itTime,
    itCalendar,
    itCheck,
    itDropDown,
    itSignature,
    itToggle,
    itMultiline,
};
inline constexpr std::string_view kInputTypeNames[] = {
    "itAlphaNumeric", "itAlpha", "itNumeric",  "itNumbersOnly", "itDate",   "itTime",
    "itCalendar",     "itCheck", "itDropDown", "itSignature",   "itToggle", "itMultiline",
};
constexpr std::span<const std::string_view> EnumNames(TInputType) {
    return kInputTypeNames;
}

class TActionInput : public PublishedClass<TActionInput, TKestrumVisibleAction> {
public:
    static ClassDecl Published();
    TActionInput() = default;

    std::string StyleName;
    TColor Color = clBlack;
    TColor TextColor = clBlack;
    std::int32_t TextSize = 0;
    bool TextBold = false;
    TAlignment Alignment = TAlignment::taLeftJustify;
    bool ClearData = false;
    bool EnableScanner = false;
    std::int32_t MinCharacters = 0;
    std::int32_t MaxCharacters = 0;
    bool AutoNext = false;
    TInputType InputType = TInputType::itAlphaNumeric;
    std::int32_t DeleteBegin = 0;
    std::int32_t DeleteEnd = 0;
    std::string RequiredPrefix;
    std::string RequiredPostfix;
    bool CheckInput = false;
    bool ChangeGotoEnabled = false;
    std::string ChangeGoto;
    bool MissmatchGotoEnabled = false;
    std::string MissmatchGoto;
    bool IsPassword = false;
    bool IsButton = false;
    bool ReadOnly = false;
    // Read from older form-file text and held; never written.
    bool VoiceRecognition = false;
    std::int32_t CheckGroup = 0;
    std::string DropDown;
    bool UseSystemFormat = false;
    bool Async = false;
    bool UpperCase = false;
    bool RoundCorners = false;

    // Write-only: True makes the input multi-line; False changes nothing.
    void SetMultiline(bool Value);

    int GetImageIndex() const override { return 2; }
    std::string BaseName() const override { return "Barcode Textbox "; }
    // Every field, whatever the flags and the input type say.
    std::string Write(const TKestrumFile& File) const override;
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    void InitNew(const TKestrumFile& File) override;
    std::string AdditionalInfo() const override;
    void GetValues(std::vector<std::string>& Items) const override;
    bool Next() const override { return false; }

private:
    // The read side of the write-only Multiline: there is none.
    bool Multiline() const { return false; }
    bool StoresChangeGoto() const { return ChangeGotoEnabled; }
    bool StoresMissmatchGoto() const { return MissmatchGotoEnabled; }
    bool StoresDropDown() const { return InputType == TInputType::itDropDown; }
};

// The type text of an input type under "$0137" ("Nothing" for the plain
// kinds and the multi-line box).
std::string_view InputTypeText(TInputType Type);

} // namespace ferro
