/*
 * Converts a table action and its collection of columns between published properties and the
 * terminal line. Write packs the columns into several list fields: a layout list of seventeen
 * values per column, an edit list of nine values per column, a button list and three name lists.
 * Init rebuilds the columns from the layout list, taking as many as it holds whole groups of
 * seventeen. It pairs each column with the caption, local name and edit entry at the same index.
 * The remaining methods search the table, list its values, find references and rescale the table
 * together with its columns.
 */
#include "appmodel/actions/visible/table_action.h"

#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"

namespace ferro {

namespace {

// The same separator sits between columns and between values in the layout list, so that list is
// flat and only kLayoutValues splits it into columns. In the edit list it separates the values
// inside one column's entry.
constexpr char kValueSeparator = '\x0B'; // between the values of the lists
constexpr char kGroupSeparator = '\x01'; // between the columns of the edit list
// Must equal the number of values LayoutList appends per column, because Init divides the layout
// list by it.
constexpr std::size_t kLayoutValues = 17;

// Any alignment other than right or centre, left-justify included, is written as "Left".
std::string_view AlignmentWord(TAlignment alignment) {
    switch (alignment) {
    case TAlignment::taRightJustify:
        return "Right";
    case TAlignment::taCenter:
        return "Center";
    default:
        return "Left";
    }
}

// The reverse of AlignmentWord, matched exactly; any other word, the empty one included, reads as
// left-justified.
TAlignment WordAlignment(std::string_view word) {
    if (word == "Right")
        return TAlignment::taRightJustify;
    if (word == "Center")
        return TAlignment::taCenter;
    return TAlignment::taLeftJustify;
}

// Calls proc once per column in order and puts the separator only between columns. No columns give
// an empty string, and one column gives no separator.
template <class Proc>
std::string JoinColumns(const TTableColumns& columns, char separator, Proc proc) {
    std::string out;
    for (int i = 0; i < columns.Count(); ++i) {
        if (i > 0)
            out += separator;
        proc(out, columns.Items(i));
    }
    return out;
}

// Appends the values joined by kValueSeparator, with no leading or trailing separator; the caller
// adds the separator between columns.
void AppendValues(std::string& out, std::initializer_list<std::string_view> values) {
    bool first = true;
    for (std::string_view value : values) {
        if (!first)
            out += kValueSeparator;
        out += value;
        first = false;
    }
}

// Seventeen values per column, in the positions Init reads back: 0 width, 1 field name, 2 button
// flag, 3 goto action, 4 return value, 5 X, 6 Y, 7 width again, 8 height, 9 colour, 10 text size,
// 11 bold, 12 alignment word, 13 text colour, 14 prefix, 15 postfix, 16 transparency. Init ignores
// position 7.
std::string LayoutList(const TTableColumns& columns) {
    return JoinColumns(columns, kValueSeparator, [](std::string& out, const TTableColumn& c) {
        // Computed once because the width fills two positions.
        const std::string width = std::to_string(c.Width);
        AppendValues(out, {
                              width,
                              c.FieldName,
                              BoolToText(c.IsButton),
                              c.GoToAction,
                              c.ReturnValue,
                              std::to_string(c.X),
                              std::to_string(c.Y),
                              width,
                              std::to_string(c.Height),
                              std::to_string(ColorToARGB(static_cast<TColor>(c.Color))),
                              std::to_string(c.TextSize),
                              BoolToText(c.Bold),
                              AlignmentWord(c.Alignment),
                              std::to_string(ColorToARGB(static_cast<TColor>(c.TextColor))),
                              c.Prefix,
                              c.Postfix,
                              BoolToText(c.Transparent),
                          });
    });
}

// Nine values per column, in the item order ReadEditSettings reads. Columns are joined by
// kGroupSeparator, so each column stays one entry when the list is split.
std::string EditList(const TTableColumns& columns) {
    return JoinColumns(columns, kGroupSeparator, [](std::string& out, const TTableColumn& c) {
        AppendValues(out, {
                              BoolToText(c.EditInTable),
                              BoolToText(c.FinishEditing),
                              c.GoToAfterEdit,
                              std::to_string(static_cast<int>(c.EditType)),
                              BoolToText(c.Async),
                              BoolToText(c.IsImage),
                              c.Fixed,
                              c.TextName,
                              BoolToText(c.AlignHeader),
                          });
    });
}

// Each column gives its field name, then "1" with its goto action and return value for a button,
// or "0" and two empty items otherwise, so every column takes four ';' items. Columns A (a button
// to G returning R) and B give "A;1;G;R;B;0;;". Init does not read this list back.
std::string ButtonList(const TTableColumns& columns) {
    return JoinColumns(columns, ';', [](std::string& out, const TTableColumn& c) {
        out += c.FieldName;
        out += c.IsButton ? ";1;" + c.GoToAction + ";" + c.ReturnValue : std::string(";0;;");
    });
}

// Joins one string member of every column with ';', so the captions "Qty" and "Price" give
// "Qty;Price".
template <class Member>
std::string NameList(const TTableColumns& columns, Member member) {
    return JoinColumns(columns, ';',
                       [member](std::string& out, const TTableColumn& c) { out += c.*member; });
}

// The edit settings of one column from its entry of the edit list; a
// missing item reads as empty, the edit type as "0".
void ReadEditSettings(TTableColumn& column, const std::string& entry) {
    const std::vector<std::string> items = GetList(entry, kValueSeparator);
    // Each flag is true only for the exact text "1".
    column.EditInTable = getListItem(items, 0, "") == "1";
    column.FinishEditing = getListItem(items, 1, "") == "1";
    column.GoToAfterEdit = getListItem(items, 2, "");
    column.EditType =
        EnumOrDefault(StrToInt(getListItem(items, 3, "0")), TEditType::etInputAlphaNum);
    column.Async = getListItem(items, 4, "") == "1";
    column.IsImage = getListItem(items, 5, "") == "1";
    column.Fixed = getListItem(items, 6, "");
    column.TextName = getListItem(items, 7, "");
    column.AlignHeader = getListItem(items, 8, "") == "1";
}

} // namespace

// ---- TTableColumn ----

ClassDecl TTableColumn::Published() {
    using C = TTableColumn;
    // The published properties of one column. GoToAction and EditType are stored in form text only
    // when their StoredIf predicates hold, and several flags have false as their default.
    return {"TTableColumn",
            {
                Prop("StyleName", &C::StyleName),
                Prop("FieldName", &C::FieldName),
                Prop("LocalName", &C::LocalName),
                Prop("FriendlyName", &C::FriendlyName),
                Prop("Caption", &C::Caption),
                Prop("Width", &C::Width),
                Prop("Alignment", &C::Alignment),
                Prop("GoToAction", &C::GoToAction, StoredIf(&C::StoresGoToAction)),
                Prop("ReturnValue", &C::ReturnValue),
                Prop("IsButton", &C::IsButton, Default(false)),
                Prop("Color", &C::Color),
                Prop("TextName", &C::TextName),
                Prop("TextColor", &C::TextColor),
                Prop("TextSize", &C::TextSize),
                Prop("Transparent", &C::Transparent),
                Prop("X", &C::X),
                Prop("Y", &C::Y),
                Prop("Height", &C::Height),
                Prop("Prefix", &C::Prefix),
                Prop("Postfix", &C::Postfix),
                Prop("Fixed", &C::Fixed),
                Prop("Bold", &C::Bold),
                Prop("Async", &C::Async, Default(false)),
                Prop("EditInTable", &C::EditInTable, Default(false)),
                Prop("FinishEditing", &C::FinishEditing, Default(false)),
                Prop("GoToAfterEdit", &C::GoToAfterEdit),
                Prop("EditType", &C::EditType, StoredIf(&C::StoresEditType)),
                Prop("IsImage", &C::IsImage, Default(false)),
                Prop("AlignHeader", &C::AlignHeader, Default(false)),
            }};
}

// ---- TTableColumns ----

void TTableColumns::SetItem(int Index, const TTableColumn& Column) {
    // Copies Column's values into the item already at Index through Assign; the collection keeps
    // its own item rather than taking Column.
    Items(Index).Assign(Column);
}

// Returns the first column whose caption equals S exactly, or nullptr when none does. With
// duplicate captions, the later columns are never returned.
TTableColumn* TTableColumns::FindByCaption(std::string_view S) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i).Caption == S)
            return &Items(i);
    return nullptr;
}

// ---- TActionTable ----

ClassDecl TActionTable::Published() {
    using A = TActionTable;
    using V = TKestrumVisibleAction;
    // The published properties of the table. Columns is published as a collection, and
    // NumOfRowsToLoad defaults to 50, matching the read default in Init.
    return {"TActionTable",
            {
                Prop("TableName", &A::TableName),
                Prop("RowHeight", &A::RowHeight),
                Prop("Columns", &A::Columns),
                Prop("StyleName", &A::StyleName),
                Prop("TextName", &V::TextName, &V::SetTextName),
                Prop("HeaderColor", &A::HeaderColor),
                Prop("Row1Color", &A::Row1Color),
                Prop("Row2Color", &A::Row2Color),
                Prop("SelectedColor", &A::SelectedColor),
                Prop("LockedCells", &A::LockedCells, Default(false)),
                Prop("EnableDelete", &A::EnableDelete, Default(false)),
                Prop("EnableSelect", &A::EnableSelect, Default(false)),
                Prop("Indicator", &A::Indicator, Default(false)),
                Prop("EnableBrowse", &A::EnableBrowse, Default(false)),
                Prop("HeaderVisible", &A::HeaderVisible, Default(false)),
                Prop("NumOfVisibleRows", &A::NumOfVisibleRows),
                Prop("NumOfRowsToLoad", &A::NumOfRowsToLoad, Default(50)),
                Prop("SortColumn", &A::SortColumn),
                Prop("SortDesc", &A::SortDesc, Default(false)),
                Prop("SortMarks", &A::SortMarks, Default(false)),
                Prop("ColorColumn", &A::ColorColumn),
                Prop("HeaderTextColor", &A::HeaderTextColor),
                Prop("HeaderTextSize", &A::HeaderTextSize),
                Prop("HeaderTextBold", &A::HeaderTextBold),
                Prop("UsePager", &A::UsePager, Default(false)),
                Prop("Horizontal", &A::Horizontal, Default(false)),
                Prop("OnEnterGoto", &A::OnEnterGoto, StoredIf(&A::StoresOnEnterGoto)),
                Prop("DrawText", &A::DrawText, Default(false)),
                Prop("DrawLines", &A::DrawLines, Default(false)),
                Prop("FontSmall", &A::FontSmall, Default(false)),
                Prop("FontMedium", &A::FontMedium, Default(false)),
                Prop("FontLarge", &A::FontLarge, Default(false)),
                Prop("ColNumber", &A::ColNumber),
                Prop("GridView", &A::GridView, Default(false)),
            }};
}

// The columns go out in six lists: field names, captions and local names joined by ';' under
// "$0068", "$0069" and "$0088", then the layout, edit and button lists. DrawText and DrawLines are
// published but are not written to the line.
std::string TActionTable::Write(const TKestrumFile& File) const {
    // No transparency, keep-aspect or anchor; four constant fields that
    // terminals expect.
    return LineHead(File, true) + GeometryFields() +
           JoinFields(
               {
                   WriteInteger("$0057", ColNumber),
                   WriteInteger("$0058", NumOfVisibleRows),
                   WriteInteger("$0227", NumOfRowsToLoad),
                   WriteString("$0182", TextName()),
                   WriteColor("$0059", HeaderColor),
                   WriteColor("$0060", Row1Color),
                   WriteBool("$0061", GridView),
                   WriteBool("$0062", EnableDelete),
                   WriteBool("$0210", EnableSelect),
                   WriteBool("$0254", Indicator),
                   WriteColor("$0255", SelectedColor),
                   WriteBool("$0063", EnableBrowse),
                   WriteBool("$0064", FontSmall),
                   WriteBool("$0065", FontMedium),
                   WriteBool("$0066", FontLarge),
                   WriteString("$0067", TableName),
                   WriteString("$0068", NameList(Columns, &TTableColumn::FieldName)),
                   WriteString("$0069", NameList(Columns, &TTableColumn::Caption)),
                   WriteString("$0088", NameList(Columns, &TTableColumn::LocalName)),
                   WriteBool("$0101", LockedCells),
                   WriteBool("$0102", HeaderVisible),
                   WriteInteger("$0103", RowHeight),
                   WriteColor("$0104", Row2Color),
                   WriteString("$0105", LayoutList(Columns)),
                   WriteString("$0174", EditList(Columns)),
                   WriteString("$0106", ButtonList(Columns)),
                   WriteInteger("$0133", 20),
                   WriteString("$0134", "<<--"),
                   WriteString("$0135", "-->>"),
                   WriteInteger("$0136", 8),
                   WriteString("$0153", SortColumn),
                   WriteString("$0173", ColorColumn),
                   WriteInteger("$0175", HeaderTextSize),
                   WriteBool("$0176", HeaderTextBold),
                   WriteColor("$0177", HeaderTextColor),
                   WriteBool("$0179", UsePager),
                   WriteBool("$0233", Horizontal),
                   WriteString("$0216", OnEnterGoto),
                   WriteBool("$0238", SortMarks),
                   WriteBool("$0154", SortDesc),
               },
               false);
}

// Keys absent from the line take the defaults given here: RowHeight, NumOfVisibleRows and
// ColNumber read as -1, NumOfRowsToLoad as 50 and HeaderTextSize as 12.
void TActionTable::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    InitGeometry(Properties);
    RowHeight = AsInteger("$0103", Properties, -1);
    TableName = AsString("$0067", Properties);
    SetTextName(AsString("$0182", Properties));
    HeaderColor = AsColor("$0059", Properties);
    Row1Color = AsColor("$0060", Properties);
    Row2Color = AsColor("$0104", Properties);
    SelectedColor = AsColor("$0255", Properties);
    LockedCells = AsBoolean("$0101", Properties, false);
    EnableDelete = AsBoolean("$0062", Properties, false);
    EnableSelect = AsBoolean("$0210", Properties, false);
    Indicator = AsBoolean("$0254", Properties, false);
    EnableBrowse = AsBoolean("$0063", Properties, false);
    HeaderVisible = AsBoolean("$0102", Properties, false);
    NumOfVisibleRows = AsInteger("$0058", Properties, -1);
    NumOfRowsToLoad = AsInteger("$0227", Properties, 50);
    SortColumn = AsString("$0153", Properties);
    SortDesc = AsBoolean("$0154", Properties, false);
    SortMarks = AsBoolean("$0238", Properties, false);
    FontSmall = AsBoolean("$0064", Properties, false);
    FontMedium = AsBoolean("$0065", Properties, false);
    FontLarge = AsBoolean("$0066", Properties, false);
    ColorColumn = AsString("$0173", Properties);
    HeaderTextColor = AsColor("$0177", Properties);
    HeaderTextSize = AsInteger("$0175", Properties, 12);
    HeaderTextBold = AsBoolean("$0176", Properties, false);
    UsePager = AsBoolean("$0179", Properties, false);
    OnEnterGoto = AsString("$0216", Properties);
    Horizontal = AsBoolean("$0233", Properties, false);
    ColNumber = AsInteger("$0057", Properties, -1);
    GridView = AsBoolean("$0061", Properties, false);

    // Only these four column lists are read. Field names come from layout position 1, and the
    // "$0068" name list and the "$0106" button list are not consulted.
    const std::vector<std::string> layout = GetList(AsString("$0105", Properties), kValueSeparator);
    const std::vector<std::string> localNames = GetList(AsString("$0088", Properties), ';');
    const std::vector<std::string> captions = GetList(AsString("$0069", Properties), ';');
    const std::vector<std::string> edits = GetList(AsString("$0174", Properties), kGroupSeparator);
    // The columns are read aside first, so that a failed read adds none.
    TTableColumns read;
    // Integer division decides the column count: 35 layout values give 2 columns and the trailing
    // value is ignored, while an empty or short list gives none.
    const std::size_t count = layout.size() / kLayoutValues;
    for (std::size_t i = 0; i < count; ++i) {
        // Points at the first value of column i's group, so g[k] is position k of that group as
        // LayoutList wrote it.
        const std::string* g = &layout[kLayoutValues * i];
        const int index = static_cast<int>(i);
        TTableColumn& column = read.Add();
        // Local names and captions are matched by index; a column past the end of either list gets
        // an empty one.
        column.LocalName = getListItem(localNames, index, "");
        column.FieldName = g[1];
        // FriendlyName has no field of its own in the line, so it is set to the field name.
        column.FriendlyName = g[1];
        column.Caption = getListItem(captions, index, "");
        column.X = StrToInt(g[5]);
        column.Y = StrToInt(g[6]);
        column.Width = StrToInt(g[0]);
        column.Height = StrToInt(g[8]);
        column.Alignment = WordAlignment(g[12]);
        column.IsButton = g[2] == "1";
        column.GoToAction = g[3];
        column.ReturnValue = g[4];
        // Colours come back from their ARGB numbers, the reverse of the conversion in LayoutList.
        column.Color = ARGBToColor(StrToInt(g[9]));
        column.TextColor = ARGBToColor(StrToInt(g[13]));
        column.TextSize = StrToInt(g[10]);
        column.Prefix = g[14];
        column.Postfix = g[15];
        column.Transparent = g[16] == "1";
        column.Bold = g[11] == "1";
        // A column without an edit entry keeps the edit settings of a newly added column.
        if (i < edits.size())
            ReadEditSettings(column, edits[i]);
    }
    // Appends the read columns to Columns; columns already there are kept.
    for (int i = 0; i < read.Count(); ++i)
        Columns.Add().Assign(read.Items(i));
}

// Sets up a newly created table from the file's table defaults and turns the header on; the other
// properties keep their initial values.
void TActionTable::InitNew(const TKestrumFile& File) {
    const TTableDefaults& defaults = File.Defaults.Table;
    SetWidth(defaults.Width);
    SetHeight(defaults.Height);
    RowHeight = defaults.RowHeight;
    HeaderColor = defaults.HeaderColor;
    Row1Color = defaults.Row1Color;
    Row2Color = defaults.Row2Color;
    NumOfVisibleRows = defaults.NumOfVisibleRows;
    HeaderTextColor = defaults.HeaderTextColor;
    HeaderVisible = true;
}

// A match in the base action's text or in the table name counts.
bool TActionTable::Find(std::string_view S) const {
    return TKestrumAction::Find(S) || ContainsText(TableName, S);
}

// One value per column, named by action and caption, then the selected row. Action "T" with
// captions "Qty" and "Price" gives "T.Qty", "T.Price" and "T.SelectedRow".
void TActionTable::GetValues(std::vector<std::string>& Items) const {
    for (int i = 0; i < Columns.Count(); ++i)
        Items.push_back(ActionName() + "." + Columns.Items(i).Caption);
    Items.push_back(ActionName() + ".SelectedRow");
}

// Name is referenced by the table name or by any column's goto action or goto-after-edit target;
// the first match returns true.
bool TActionTable::References(std::string_view Name) const {
    if (RefersTo(Name, TableName))
        return true;
    for (int i = 0; i < Columns.Count(); ++i) {
        const TTableColumn& column = Columns.Items(i);
        if (RefersTo(Name, column.GoToAction) || RefersTo(Name, column.GoToAfterEdit))
            return true;
    }
    return false;
}

// Column X and widths scale by FactX, and Y and heights by FactY. The row height and the number of
// visible rows also scale by FactY.
void TActionTable::Resize(double FactX, double FactY) {
    // Every product first, so that one out of range changes nothing.
    struct Place {
        std::int32_t X, Y, Width, Height;
    };
    std::vector<Place> places;
    places.reserve(static_cast<std::size_t>(Columns.Count()));
    for (int i = 0; i < Columns.Count(); ++i) {
        const TTableColumn& c = Columns.Items(i);
        places.push_back(
            {Scale(c.X, FactX), Scale(c.Y, FactY), Scale(c.Width, FactX), Scale(c.Height, FactY)});
    }
    const std::int32_t rowHeight = Scale(RowHeight, FactY);
    const std::int32_t visibleRows = Scale(NumOfVisibleRows, FactY);
    const std::int32_t left = Scale(Left(), FactX);
    const std::int32_t top = Scale(Top(), FactY);
    const std::int32_t width = Scale(Width(), FactX);
    const std::int32_t height = Scale(Height(), FactY);

    // The bounds are set in one call, then the row values, then each column from its saved place,
    // in the same index order as the places were computed.
    SetBounds(left, top, width, height);
    RowHeight = rowHeight;
    NumOfVisibleRows = visibleRows;
    for (int i = 0; i < Columns.Count(); ++i) {
        TTableColumn& c = Columns.Items(i);
        const Place& p = places[static_cast<std::size_t>(i)];
        c.X = p.X;
        c.Y = p.Y;
        c.Width = p.Width;
        c.Height = p.Height;
    }
}

} // namespace ferro
