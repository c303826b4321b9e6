/*
 * Publishes the properties of the server, from-terminal and to-terminal database definitions and
 * their columns, and turns each definition into one line of coded fields and back. WriteLine
 * starts a line with the table or file name and a kind word, then appends fields built from a code
 * such as "$0023", its value and the field separator. Init takes a line already split into fields
 * and looks up each value by its code, not by position, so the order of fields does not matter.
 * Column lists are ";"-joined groups of four entries, and Init keeps only complete groups. Each
 * Find does a linear, exact-match search.
 */
#include "appmodel/definitions/database_definitions.h"

#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"
#include "shared/text/unicode_text.h"

namespace ferro {

namespace {

// Appends a coded field and its separator.
void Field(std::string& line, std::string_view code, std::string_view value) {
    // The code and the value are joined with no gap, e.g. code "$0023" and "orders" give
    // "$0023orders|".
    line += code;
    line += value;
    line += kFieldSeparator;
}
// A const char* argument converts to bool before string_view, so callers wrap text literals in
// std::string_view to reach the text overload.
void Field(std::string& line, std::string_view code, bool value) {
    line += code;
    line += value ? '1' : '0';
    line += kFieldSeparator;
}
// Callers cast char16_t and int32 values to std::int64_t so that the call picks this overload
// instead of being ambiguous with the bool one.
void Field(std::string& line, std::string_view code, std::int64_t value) {
    line += code;
    line += std::to_string(value);
    line += kFieldSeparator;
}

// For each column FieldId;FieldName;DataType;Size, all joined by ";".
template <class Columns>
std::string TerminalColumnList(const Columns& columns) {
    // No separator follows the last column, and an empty collection gives an empty string; e.g.
    // two columns give "1;Code;String;20;2;Qty;Integer;4".
    std::string list;
    for (int i = 0; i < columns.Count(); ++i) {
        const auto& c = columns.Items(i);
        if (i > 0)
            list += ';';
        list += c.FieldId;
        list += ';';
        list += c.FieldName;
        list += ';';
        list += c.DataType;
        list += ';';
        list += std::to_string(c.Size);
    }
    return list;
}

// The complete groups of four entries of a ";"-separated column list.
std::size_t ColumnGroups(const std::vector<std::string>& entries) {
    // An incomplete trailing group is dropped, e.g. 6 entries give 1 group.
    return entries.size() / 4;
}

std::string CharToText(char16_t c) {
    // The character 0 gives empty text, which TToTerminalDatabase::Init reads back as ';'.
    if (c == 0)
        return {};
    return Utf16ToUtf8(std::u16string_view(&c, 1));
}

} // namespace

// ---- Server databases ----

ClassDecl TServerDatabaseColumn::Published() {
    return {"TServerDatabaseColumn",
            {
                Prop("FieldName", &TServerDatabaseColumn::FieldName),
                Prop("FieldId", &TServerDatabaseColumn::FieldId),
            }};
}

ClassDecl TServerDatabase::Published() {
    using D = TServerDatabase;
    // ScriptFile is marked NoAssign, so Assign keeps the target's own ScriptFile. Columns is a
    // ColumnCollection, so Assign appends the source's columns to the target's.
    return {"TServerDatabase",
            {
                Prop("TableName", &D::TableName),
                Prop("StaticValue", &D::StaticValue),
                Prop("UseAction", &D::UseAction),
                Prop("ActionValue", &D::ActionValue),
                Prop("IntegrationServer", &D::IntegrationServer),
                Prop("DatabaseId", &D::DatabaseId),
                Prop("Columns", &D::Columns),
                Prop("WorkOffline", &D::WorkOffline),
                Prop("ScriptFile", &D::ScriptFile, NoAssign),
            }};
}

std::string TServerDatabase::WriteLine(const TKestrumFile& File, std::string_view TypeText) const {
    // The name comes from TableName, so it is ActionValue when UseAction is set.
    std::string line = TableName();
    line += kFieldSeparator;
    line += TypeText;
    line += "|Bridge|Output data|";
    // UseAction is written as a complementary pair, but Init reads only $0002.
    Field(line, "$0001", !UseAction);
    Field(line, "$0002", UseAction);
    Field(line, "$0003", StaticValue);
    Field(line, "$0004", ActionValue);
    Field(line, "$0131", IntegrationServer);
    // Each column becomes four entries, its letter, FieldName, FieldId and a single space, so that
    // Init's groups of four line up; e.g. "A;Name1;Id1; ;B;Name2;Id2; ".
    line += "$0027";
    for (int i = 0; i < Columns.Count(); ++i) {
        const TServerDatabaseColumn& c = Columns.Items(i);
        if (i > 0)
            line += ';';
        line += ColumnLetter(i);
        line += ';';
        line += c.FieldName;
        line += ';';
        line += c.FieldId;
        line += "; ";
    }
    line += kFieldSeparator;
    // $0007 carries no value. The database id gets the file's TestPrefix only when the file is in
    // Test mode and this is an integration server, e.g. "T_17" instead of "17".
    line += "$0007|$0126";
    if (File.Test && IntegrationServer)
        line += File.TestPrefix;
    line += DatabaseId;
    line += kFieldSeparator;
    // This last field is added with no field separator after it, so a line ends with, e.g.,
    // "$01521".
    line += WriteBool("$0152", WorkOffline);
    return line;
}

void TServerDatabase::Init(const std::vector<std::string>& Fields) {
    // Missing codes fall back to the given defaults. Values are read as written, so a test prefix
    // stays in DatabaseId.
    StaticValue = AsString("$0003", Fields);
    IntegrationServer = AsBoolean("$0131", Fields, false);
    DatabaseId = AsString("$0126", Fields);
    UseAction = AsBoolean("$0002", Fields, false);
    ActionValue = AsString("$0004", Fields);
    WorkOffline = AsBoolean("$0152", Fields, false);
    // Of each group of four, only the second entry (FieldName) and the third entry (FieldId) are
    // read. The letter and the space are skipped, and the new columns are appended to any existing
    // ones.
    std::vector<std::string> entries = GetList(AsString("$0027", Fields), ';');
    for (std::size_t g = 0; g < ColumnGroups(entries); ++g) {
        TServerDatabaseColumn& column = Columns.Add();
        column.FieldName = entries[4 * g + 1];
        column.FieldId = entries[4 * g + 2];
    }
}

// Compares with TableName, so an action-based definition is found by its ActionValue; the
// comparison is case-sensitive and returns the first match.
TServerDatabase* TServerDatabases::Find(std::string_view Name) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i).TableName() == Name)
            return &Items(i);
    return nullptr;
}

// ---- From-terminal databases ----

ClassDecl TFromTerminalDatabaseColumn::Published() {
    using C = TFromTerminalDatabaseColumn;
    // StartPos is stored only when it differs from 1, its initial value.
    return {"TFromTerminalDatabaseColumn",
            {
                Prop("FieldId", &C::FieldId),
                Prop("FieldName", &C::FieldName),
                Prop("DataType", &C::DataType),
                Prop("Size", &C::Size),
                Prop("StartPos", &C::StartPos, Default(1)),
            }};
}

ClassDecl TFromTerminalDatabase::Published() {
    using D = TFromTerminalDatabase;
    // ActionValue is stored only while UseAction is true; TableName is not in this list.
    return {
        "TFromTerminalDatabase",
        {
            Prop("TableName", &D::TableName),
            Prop("StaticValue", &D::StaticValue),
            Prop("UseAction", &D::UseAction, Default(false)),
            Prop("ActionValue", &D::ActionValue, StoredIf([](const D& d) { return d.UseAction; })),
            Prop("Extension", &D::Extension),
            Prop("Columns", &D::Columns),
            Prop("Separator", &D::Separator),
            Prop("Sync", &D::Sync, Default(false)),
            Prop("DeleteAfterSync", &D::DeleteAfterSync, Default(false)),
            Prop("Audit", &D::Audit, Default(false)),
            Prop("Rewrite", &D::Rewrite, Default(false)),
            Prop("RealColumnNames", &D::RealColumnNames, Default(false)),
            Prop("CustomFileName", &D::CustomFileName),
            Prop("FixedColumnSize", &D::FixedColumnSize, Default(false)),
            Prop("RowLength", &D::RowLength),
            Prop("PrimaryKey", &D::PrimaryKey),
        }};
}

std::string TFromTerminalDatabase::TableName() const {
    // An empty Extension still adds the dot, e.g. "orders.".
    return TableNameWithoutExt() + "." + Extension;
}

std::string TFromTerminalDatabase::WriteLine(const TKestrumFile& File) const {
    // The name here includes the extension; the block taken from File depends on its
    // Ver3Compatible setting.
    std::string line = TableName();
    line += "|saves|";
    line += File.WriteInputAndOutputData();
    Field(line, "$0021", !UseAction);
    Field(line, "$0022", UseAction);
    Field(line, "$0023", StaticValue);
    Field(line, "$0024", ActionValue);
    Field(line, "$0025", Extension);
    // The separator is written as its numeric code, e.g. ';' as 59, unlike the to-terminal line,
    // which writes the character itself.
    Field(line, "$0026", static_cast<std::int64_t>(Separator));
    Field(line, "$0027", TerminalColumnList(Columns));
    // Sync is written inverted and Init inverts it back, so a line without $0090 reads back as
    // Sync true.
    Field(line, "$0090", !Sync);
    Field(line, "$0091", DeleteAfterSync);
    Field(line, "$0242", Audit);
    Field(line, "$0246", Rewrite);
    Field(line, "$0265", RealColumnNames);
    Field(line, "$0111", CustomFileName);
    Field(line, "$0112", FixedColumnSize);
    Field(line, "$0113", static_cast<std::int64_t>(RowLength));
    Field(line, "$0163", PrimaryKey);
    // The start positions come last, ";"-joined in column order; a StartPos of 0 is written as 1,
    // e.g. "$01141;1".
    line += "$0114";
    for (int i = 0; i < Columns.Count(); ++i) {
        if (i > 0)
            line += ';';
        std::int32_t start = Columns.Items(i).StartPos;
        line += std::to_string(start == 0 ? 1 : start);
    }
    line += kFieldSeparator;
    return line;
}

void TFromTerminalDatabase::Init(const std::vector<std::string>& Fields) {
    UseAction = AsBoolean("$0022", Fields, false);
    StaticValue = AsString("$0023", Fields);
    ActionValue = AsString("$0024", Fields);
    Extension = AsString("$0025", Fields);
    // A missing code gives -1, that is the character 65535.
    Separator = static_cast<char16_t>(AsInteger("$0026", Fields, -1));
    Sync = !AsBoolean("$0090", Fields, false);
    DeleteAfterSync = AsBoolean("$0091", Fields, false);
    Audit = AsBoolean("$0242", Fields, false);
    Rewrite = AsBoolean("$0246", Fields, false);
    RealColumnNames = AsBoolean("$0265", Fields, false);
    CustomFileName = AsString("$0111", Fields);
    FixedColumnSize = AsBoolean("$0112", Fields, false);
    // A missing $0113 gives -1, but a $0113 with an empty value fails to convert.
    RowLength = AsInteger("$0113", Fields, -1);
    PrimaryKey = AsString("$0163", Fields);
    // There may be fewer start positions than columns; columns without one keep 1, and extra
    // positions are ignored.
    std::vector<std::string> starts = GetList(AsString("$0114", Fields), ';');
    std::vector<std::string> entries = GetList(AsString("$0027", Fields), ';');
    // Every number is checked before the first column is added, so that a
    // malformed line adds no columns.
    const std::size_t groups = ColumnGroups(entries);
    std::vector<std::int32_t> sizes(groups);
    std::vector<std::int32_t> positions(groups, 1);
    for (std::size_t g = 0; g < groups; ++g) {
        sizes[g] = StrToInt(entries[4 * g + 3]);
        if (g < starts.size())
            positions[g] = StrToInt(starts[g]);
    }
    for (std::size_t g = 0; g < groups; ++g) {
        // The group layout is FieldId;FieldName;DataType;Size, the same as TerminalColumnList
        // writes.
        TFromTerminalDatabaseColumn& column = Columns.Add();
        column.FieldId = entries[4 * g];
        column.FieldName = entries[4 * g + 1];
        column.DataType = entries[4 * g + 2];
        column.Size = sizes[g];
        column.StartPos = positions[g];
    }
}

// Name must include the extension, e.g. "o.csv", not "o".
TFromTerminalDatabase* TFromTerminalDatabases::Find(std::string_view Name) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i).TableName() == Name)
            return &Items(i);
    return nullptr;
}

// ---- To-terminal databases ----

ClassDecl TToTerminalDatabaseColumn::Published() {
    using C = TToTerminalDatabaseColumn;
    return {"TToTerminalDatabaseColumn",
            {
                Prop("FieldId", &C::FieldId),
                Prop("FieldName", &C::FieldName),
                Prop("DataType", &C::DataType),
                Prop("Size", &C::Size),
                Prop("IsIndex", &C::IsIndex),
                Prop("Select", &C::Select),
            }};
}

ClassDecl TToTerminalDatabase::Published() {
    using D = TToTerminalDatabase;
    return {"TToTerminalDatabase",
            {
                Prop("FileName", &D::FileName),
                Prop("Columns", &D::Columns),
                Prop("Sync", &D::Sync),
                Prop("RealColumnNames", &D::RealColumnNames, Default(false)),
                Prop("Separator", &D::Separator),
                Prop("HasHeader", &D::HasHeader),
                Prop("PrimaryKey", &D::PrimaryKey),
            }};
}

std::string TToTerminalDatabase::WriteLine(const TKestrumFile& File) const {
    // The same list is written under both $0121 and $0027; Init reads only $0027.
    std::string columns = TerminalColumnList(Columns);
    std::string indexFlags;
    std::string selectFlags;
    // One character per column, in column order, e.g. "10" for an index first column and a
    // non-index second column.
    for (int i = 0; i < Columns.Count(); ++i) {
        indexFlags += Columns.Items(i).IsIndex ? '1' : '0';
        selectFlags += Columns.Items(i).Select ? '1' : '0';
    }
    std::string line = FileName;
    line += "|load|";
    line += File.WriteInputAndOutputData();
    Field(line, "$0023", FileName);
    // The separator is written as UTF-8 text, not as a number.
    Field(line, "$0026", CharToText(Separator));
    Field(line, "$0121", columns);
    Field(line, "$0027", columns);
    Field(line, "$0083", HasHeader);
    Field(line, "$0265", RealColumnNames);
    Field(line, "$0084", static_cast<std::int64_t>(Columns.Count()));
    // The explicit string_view makes the call write the text "-1" instead of choosing the bool
    // overload.
    Field(line, "$0092", std::string_view("-1"));
    Field(line, "$0119", indexFlags);
    Field(line, "$0120", selectFlags);
    Field(line, "$0122", std::string_view("0"));
    Field(line, "$0163", PrimaryKey);
    Field(line, "$0125", std::string_view());
    return line;
}

void TToTerminalDatabase::Init(const std::vector<std::string>& Fields) {
    // The file name is taken from the line's first field, not from $0023.
    FileName = getListItem(Fields, 0, "");
    // WriteLine writes no $0090, so a line it wrote reads back as Sync true.
    Sync = !AsBoolean("$0090", Fields, false);
    std::u16string separator = Utf8ToUtf16(AsString("$0026", Fields));
    // Only the first UTF-16 unit is kept, and empty text gives ';'.
    Separator = separator.empty() ? u';' : separator[0];
    HasHeader = AsBoolean("$0083", Fields, false);
    RealColumnNames = AsBoolean("$0265", Fields, false);
    PrimaryKey = AsString("$0163", Fields);
    std::vector<std::string> entries = GetList(AsString("$0027", Fields), ';');
    std::string indexFlags = AsString("$0119", Fields);
    std::string selectFlags = AsString("$0120", Fields);
    const std::size_t groups = ColumnGroups(entries);
    std::vector<std::int32_t> sizes(groups);
    for (std::size_t g = 0; g < groups; ++g)
        sizes[g] = StrToInt(entries[4 * g + 3]);
    for (std::size_t g = 0; g < groups; ++g) {
        TToTerminalDatabaseColumn& column = Columns.Add();
        column.FieldId = entries[4 * g];
        column.FieldName = entries[4 * g + 1];
        column.DataType = entries[4 * g + 2];
        column.Size = sizes[g];
        // A flag string shorter than the column count leaves the remaining columns false, and any
        // character other than '1' also reads as false.
        column.IsIndex = g < indexFlags.size() && indexFlags[g] == '1';
        column.Select = g < selectFlags.size() && selectFlags[g] == '1';
    }
}

// Compares FileName exactly, with case, and returns the first match.
TToTerminalDatabase* TToTerminalDatabases::Find(std::string_view Name) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i).FileName == Name)
            return &Items(i);
    return nullptr;
}

} // namespace ferro
