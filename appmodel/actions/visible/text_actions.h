/*
 * Declares two visible actions that each write themselves as one field-coded line through Write,
 * read that line back through Init, and fill a fresh action from the app file's defaults through
 * InitNew. TActionText holds a fixed Text, which also serves as its additional info and is what
 * Translate replaces. TActionOutput shows the value named by ValueFrom and carries the switches
 * for how that value is displayed. Both keep their look (style, alignment, colours, text size,
 * round corners) in public fields, alongside the geometry and text name they inherit.
 */
#pragma once

// The text action, a fixed label on the screen, and the output action, a
// field that shows the value of another action.

#include "appmodel/actions/visible/visible_action.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TActionText : public PublishedClass<TActionText, TKestrumVisibleAction> {
public:
    static ClassDecl Published();
    TActionText() = default;

    std::string StyleName;
    TAlignment Alignment = TAlignment::taLeftJustify;
    TColor Color = clBlack;
    std::string Text;
    bool TextBold = false;
    TColor TextColor = clBlack;
    std::int32_t TextSize = 0;
    std::string BackgroundImage;
    bool UseBackgroundImageAction = false;
    std::string BackgroundImageAction;
    bool RoundCorners = false;

    int GetImageIndex() const override { return 0; }
    // No blank behind the word, as stored files have it.
    std::string BaseName() const override { return "Label"; }
    std::string Write(const TKestrumFile& File) const override;
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    void InitNew(const TKestrumFile& File) override;
    std::string AdditionalInfo() const override { return Text; }
    // Adds one entry holding the screen name, the action name and Text; an action named Title on a
    // screen without a name gives "|Title|Title".
    void GetTranslationText(std::vector<std::string>& Sl) const override;
    void Translate(std::string_view NewText) override { Text = NewText; }
};

class TActionOutput : public PublishedClass<TActionOutput, TKestrumVisibleAction> {
public:
    static ClassDecl Published();
    TActionOutput() = default;

    std::string StyleName;
    TAlignment Alignment = TAlignment::taLeftJustify;
    TColor Color = clBlack;
    bool TextBold = false;
    TColor TextColor = clBlack;
    std::int32_t TextSize = 0;
    std::string ValueFrom;
    bool Html = false;
    bool Bar = false;
    bool HBar = false;
    bool BatteryLevel = false;
    bool WifiStrength = false;
    bool ShowAsImage = false;
    bool ShowAsVideo = false;
    bool SystemViewer = false;
    bool RoundCorners = false;
    bool KeepAspectOfValue = false;

    int GetImageIndex() const override { return 3; }
    // The trailing blank is part of the name, and ids such as "OutBox 1" carry it, unlike
    // "Label1".
    std::string BaseName() const override { return "OutBox "; }
    // ShowAsImage goes out twice, under "$0021" and "$0141".
    std::string Write(const TKestrumFile& File) const override;
    // ShowAsImage is read from "$0141" alone.
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    void InitNew(const TKestrumFile& File) override;
    std::string AdditionalInfo() const override { return ValueFrom; }
    // With ValueFrom "Scan.Code" this is true for "Scan" but false for the prefix "Scan.C".
    bool References(std::string_view Name) const override;
};

} // namespace ferro
