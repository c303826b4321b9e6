#pragma once

// Three settings collections of an app file: its variables (local and
// global), the defaults that new controls take in the design tool, and the
// named styles of controls, tables and table columns.

#include "appmodel/text/app_routines.h"
#include "shared/forms/persistent.h"

#include <span>
#include <string>
#include <string_view>

namespace ferro {

class TVariable : public PublishedClass<TVariable, TCollectionItem> {
public:
    static ClassDecl Published();

    std::string VariableName;
    std::string Value;
    bool Global = false;
};

class TVariables : public CollectionOf<TVariable> {
public:
    using CollectionOf::CollectionOf;
    // The first variable whose name equals Name exactly; nullptr when none.
    TVariable* FindVariable(std::string_view Name) const;
};

// Size, text and colours of a new button, text, input or output control.
class TControlDefaults : public PublishedClass<TControlDefaults, TPersistent> {
public:
    static ClassDecl Published();
    TControlDefaults() = default;
    TControlDefaults(int height, TAlignment alignment, TColor textColor, TColor color);

    std::int32_t Width = 120;
    std::int32_t Height = 25;
    std::string TextName;
    TAlignment Alignment = TAlignment::taLeftJustify;
    std::int32_t TextSize = 12;
    TColor TextColor = clWhite;
    bool TextBold = true;
    TColor Color = clBlack;
    bool Transparent = false;
    bool RoundCorners = false;
};

// Size, rows and colours of a new table.
class TTableDefaults : public PublishedClass<TTableDefaults, TPersistent> {
public:
    static ClassDecl Published();

    std::int32_t Width = 240;
    std::int32_t Height = 80;
    std::int32_t RowHeight = 20;
    std::int32_t NumOfVisibleRows = 3;
    TColor HeaderColor = static_cast<TColor>(0x6E007F);
    TColor HeaderTextColor = clWhite;
    TColor Row1Color = clWhite;
    TColor Row2Color = static_cast<TColor>(0xF5F5F5);
    std::int32_t TextSize = 0;
    TColor TextColor = clBlack;
};

// The defaults of new controls, held in memory only (an app file never
// stores them).
class TDefaults : public PublishedClass<TDefaults, TPersistent> {
public:
    static ClassDecl Published();
    TDefaults();

    TControlDefaults Button;
    TControlDefaults Text;
    TControlDefaults Input;
    TControlDefaults Output;
    TTableDefaults Table;
};

enum class TStyleType { stControl, stTable, stTableColumn };
inline constexpr std::string_view kStyleTypeNames[] = {"stControl", "stTable", "stTableColumn"};
constexpr std::span<const std::string_view> EnumNames(TStyleType) {
    return kStyleTypeNames;
}

// A named look that visible actions refer to by name. Form-file text carries
// only the properties that apply to the style's type.
class TStyle : public PublishedClass<TStyle, TCollectionItem> {
public:
    static ClassDecl Published();

    bool IsControlOrColumn() const {
        return StyleType == TStyleType::stControl || StyleType == TStyleType::stTableColumn;
    }
    bool IsControl() const { return StyleType == TStyleType::stControl; }
    bool IsTable() const { return StyleType == TStyleType::stTable; }

    std::string StyleName;
    TStyleType StyleType = TStyleType::stControl;
    std::string FontName;
    TAlignment Alignment = TAlignment::taLeftJustify;
    TColor TextColor = clWhite;
    std::int32_t TextSize = 12;
    bool TextBold = false;
    TColor Color = clBlack;
    bool Transparent = false;
    bool RoundCorners = false;
    TColor Row1 = clBlack;
    TColor Row2 = clBlack;
};

class TStyles : public CollectionOf<TStyle> {
public:
    using CollectionOf::CollectionOf;
    // The first style whose name equals Name ignoring letter case (an empty
    // name finds a style without a name); nullptr when none.
    TStyle* StyleByName(std::string_view Name) const;
};

} // namespace ferro
