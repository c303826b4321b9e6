#pragma once

// The print action (prints a label of the app file and fills its tags from
// the values of other actions) and the trigger-switch action (switches
// triggers of the app file on or off).

#include "appmodel/actions/action_items.h"
#include "appmodel/actions/kestrum_action.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

enum class TPrintType { ptStream, ptFile };
inline constexpr std::string_view kPrintTypeNames[] = {"ptStream", "ptFile"};
constexpr std::span<const std::string_view> EnumNames(TPrintType) {
    return kPrintTypeNames;
}

class TActionPrint : public PublishedClass<TActionPrint, TKestrumAction> {
public:
    static ClassDecl Published();

    TPrintType PrintType = TPrintType::ptStream;
    bool UseActionValue = false;
    std::string ActionValue;
    std::string StaticValue;
    std::string LabelName;
    TPrintTags Tags{this};
    bool IgnoreErrors = false;
    bool StopOnError = true;
    std::string GoToError;

    int GetImageIndex() const override { return 15; }
    // The port and the tag list come from the label whose FileName equals
    // LabelName, in the file that holds the action (else in File); both
    // are empty when there is no such label.
    std::string Write(const TKestrumFile& file) const override;
    std::string BaseName() const override { return "LPrint "; }
    // Reads the tags and the error settings, and also the print type and
    // the value fields that the line carries.
    void Init(const TKestrumFile& file, const std::vector<std::string>& properties) override;

    std::string AdditionalInfo() const override { return LabelName; }
    void InitNew(const TKestrumFile& file) override;

    // Enabled;TagName;ActionValue;column letters for each tag.
    std::string TagList() const;
};

class TActionSub : public PublishedClass<TActionSub, TKestrumAction> {
public:
    static ClassDecl Published();

    TTriggerProps Triggers{this};

    int GetImageIndex() const override { return 14; }
    std::string Write(const TKestrumFile& file) const override;
    std::string BaseName() const override { return "Synce "; }
    // Appends the entries of the line to Triggers.
    void Init(const TKestrumFile& file, const std::vector<std::string>& properties) override;

    // Name;Activate;Deactivate;0 for each entry.
    std::string TriggerList() const;
};

} // namespace ferro
