#pragma once

// The table action: rows of a table of the terminal's database on the
// screen, with its columns (their captions, places, colours, button and
// edit settings), sorting, colouring and paging.

#include "appmodel/actions/visible/visible_action.h"
#include "shared/forms/persistent.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// The editor of a cell that can be edited in the table.
enum class TEditType : std::uint8_t { etInputAlphaNum, etInputNumeric, etCheck };
inline constexpr std::string_view kEditTypeNames[] = {"etInputAlphaNum", "etInputNumeric",
                                                      "etCheck"};
constexpr std::span<const std::string_view> EnumNames(TEditType) {
    return kEditTypeNames;
}

// One column of a table. Every property starts at 0, False or empty; a copy
// (Assign) takes every published property.
class TTableColumn : public PublishedClass<TTableColumn, TCollectionItem> {
public:
    static ClassDecl Published();

    std::string StyleName;
    std::string FieldName;
    std::string LocalName;
    std::string FriendlyName;
    std::string Caption;
    std::int32_t Width = 0;
    TAlignment Alignment = TAlignment::taLeftJustify;
    std::string GoToAction;
    std::string ReturnValue;
    bool IsButton = false;
    // Colours held as plain numbers: form-file text carries numbers here,
    // never colour names.
    std::int32_t Color = 0;
    // No "Default" rule here.
    std::string TextName;
    std::int32_t TextColor = 0;
    std::int32_t TextSize = 0;
    bool Transparent = false;
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Height = 0;
    std::string Prefix;
    std::string Postfix;
    std::string Fixed;
    bool Bold = false;
    bool Async = false;
    bool EditInTable = false;
    bool FinishEditing = false;
    std::string GoToAfterEdit;
    TEditType EditType = TEditType::etInputAlphaNum;
    bool IsImage = false;
    bool AlignHeader = false;

private:
    bool StoresGoToAction() const { return IsButton; }
    bool StoresEditType() const { return EditInTable; }
};

class TTableColumns : public CollectionOf<TTableColumn> {
public:
    using CollectionOf::CollectionOf;
    // Copies Column into the column at Index (EListError outside the list).
    void SetItem(int Index, const TTableColumn& Column);
    // The first column whose Caption equals S exactly; nullptr when none.
    TTableColumn* FindByCaption(std::string_view S) const;
};

class TActionTable : public PublishedClass<TActionTable, TKestrumVisibleAction> {
public:
    static ClassDecl Published();
    TActionTable() = default;

    std::string TableName;
    std::int32_t RowHeight = 0;
    // The columns; assigning another collection copies its items.
    TTableColumns Columns{this};
    std::string StyleName;
    TColor HeaderColor = clBlack;
    TColor Row1Color = clBlack;
    TColor Row2Color = clBlack;
    TColor SelectedColor = clBlack;
    bool LockedCells = false;
    bool EnableDelete = false;
    bool EnableSelect = false;
    bool Indicator = false;
    bool EnableBrowse = false;
    bool HeaderVisible = false;
    std::int32_t NumOfVisibleRows = 0;
    std::int32_t NumOfRowsToLoad = 50;
    std::string SortColumn;
    bool SortDesc = false;
    bool SortMarks = false;
    std::string ColorColumn;
    TColor HeaderTextColor = clBlack;
    std::int32_t HeaderTextSize = 12;
    bool HeaderTextBold = true;
    bool UsePager = false;
    bool Horizontal = false;
    std::string OnEnterGoto;
    // Design tool settings; not in the line.
    bool DrawText = false;
    bool DrawLines = false;
    bool FontSmall = false;
    bool FontMedium = false;
    bool FontLarge = false;
    std::int32_t ColNumber = 0;
    bool GridView = false;

    int GetImageIndex() const override { return 4; }
    std::string BaseName() const override { return "FileView"; }
    // The columns go into list fields: field names, captions, local names,
    // the layout list (17 values a column), the edit list (9 values a
    // column) and the button list.
    std::string Write(const TKestrumFile& File) const override;
    // Appends the columns of the line to Columns. A caption or local name
    // that the lists lack reads as empty, an edit type that the enumeration
    // lacks as etInputAlphaNum; a number that is not one fails the read and
    // adds no column.
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    void InitNew(const TKestrumFile& File) override;
    std::string AdditionalInfo() const override { return TableName; }
    bool Find(std::string_view S) const override;
    void GetValues(std::vector<std::string>& Items) const override;
    bool References(std::string_view Name) const override;
    // The common scaling, and also RowHeight, NumOfVisibleRows and every
    // column's place and size; all or nothing.
    void Resize(double FactX, double FactY) override;

private:
    bool StoresOnEnterGoto() const { return EnableSelect; }
};

} // namespace ferro
