// The design tool's questions to an app file: actions by name, the tables
// and columns the app defines, the value names an expression may read or an
// action may set, who uses a name, and the app in another language.

#include "appmodel/actions/operation_action.h"
#include "appmodel/actions/search_action.h"
#include "appmodel/actions/visible/button_actions.h"
#include "appmodel/actions/visible/input_action.h"
#include "appmodel/actions/visible/table_action.h"
#include "appmodel/actions/visible/text_actions.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "shared/text/string_utils.h"

namespace ferro {

namespace {

// Closes each group of names that AddNames and AddGlobalsAndVariables append.
constexpr std::string_view kSeparatorLine = "--------------------";

// True when action is at least one of the types T; dynamic_cast lets a subclass of a listed type
// count too, and the fold stops at the first match.
template <class... T>
bool IsOneOf(const TKestrumAction& action) {
    return (... || (dynamic_cast<const T*>(&action) != nullptr));
}

// The separator is appended even when names is empty.
void AddNames(std::vector<std::string>& items, std::span<const std::string_view> names) {
    for (std::string_view name : names)
        items.emplace_back(name);
    items.emplace_back(kSeparatorLine);
}

// Globals and variables, each group followed by the separator line.
void AddGlobalsAndVariables(const TKestrumFile& file, std::vector<std::string>& items) {
    // The globals group always has nine fixed names, Global1 to Global9, and appears only when
    // Globals is set.
    if (file.Globals) {
        for (int i = 1; i <= 9; ++i)
            items.push_back("Global" + std::to_string(i));
        items.emplace_back(kSeparatorLine);
    }
    // With no variables, neither the names nor their separator are added.
    if (file.Variables.Count() > 0) {
        for (int i = 0; i < file.Variables.Count(); ++i)
            items.push_back(file.Variables.Items(i).VariableName);
        items.emplace_back(kSeparatorLine);
    }
}

// Collection must offer Count(), Items(i) and a TableName() on each item; names are appended in
// collection order.
template <class Collection>
void AddTableNames(const Collection& collection, std::vector<std::string>& items) {
    for (int i = 0; i < collection.Count(); ++i)
        items.push_back(collection.Items(i).TableName());
}

// idsFirst picks which list gets FieldId: true puts ids in first and names in second, false the
// reverse. Both lists grow by one entry per column, so they stay aligned by index.
template <class Columns>
void AddColumns(const Columns& columns, std::vector<std::string>& first,
                std::vector<std::string>& second, bool idsFirst) {
    for (int i = 0; i < columns.Count(); ++i) {
        const auto& column = columns.Items(i);
        first.push_back(idsFirst ? column.FieldId : column.FieldName);
        second.push_back(idsFirst ? column.FieldName : column.FieldId);
    }
}

} // namespace

TKestrumAction* TKestrumFile::FindAction(std::string_view S) const {
    int index = FindActionIndex(S);
    return index < 0 ? nullptr : &Actions(index);
}

// Everything from the first dot on is dropped, so "title.Text" looks up "title"; a name without a
// dot is used whole.
TKestrumAction* TKestrumFile::FindActionEx(std::string_view S) const {
    return FindAction(S.substr(0, S.find('.')));
}

// SameAsciiText folds letter case for ASCII letters only, as the tests show. The first match wins,
// so duplicate names resolve to the earliest action; -1 means no match.
int TKestrumFile::FindActionIndex(std::string_view S) const {
    for (int i = 0; i < ActionsCount(); ++i) {
        if (SameAsciiText(Actions(i).ActionName(), S))
            return i;
    }
    return -1;
}

// Same comparison as FindActionIndex, but against ActionId. It must match whole, so a prefix such
// as "Newscreen" finds nothing.
TKestrumAction* TKestrumFile::FindBaseName(std::string_view S) const {
    for (int i = 0; i < ActionsCount(); ++i) {
        if (SameAsciiText(Actions(i).ActionId, S))
            return &Actions(i);
    }
    return nullptr;
}

// Builds the full table list on each call and compares exactly, letter case counting, so "orders"
// does not find "Orders".
bool TKestrumFile::TableExits(std::string_view TableName) const {
    std::vector<std::string> tables;
    GetAllTables(tables);
    for (const std::string& table : tables) {
        if (table == TableName)
            return true;
    }
    return false;
}

// Appends without clearing Items, in this order: from-terminal, to-terminal (by FileName),
// to-server, from-server. A name used by two tables appears twice.
void TKestrumFile::GetAllTables(std::vector<std::string>& Items) const {
    AddTableNames(FromTerminalDatabases, Items);
    for (int i = 0; i < ToTerminalDatabases.Count(); ++i)
        Items.push_back(ToTerminalDatabases.Items(i).FileName);
    AddTableNames(ToServerDatabases, Items);
    AddTableNames(FromServerDatabases, Items);
}

// The table names come first, then the names of search actions that have MultiSearch or Files set.
void TKestrumFile::GetItemsForTable(std::vector<std::string>& Items) const {
    GetAllTables(Items);
    for (int i = 0; i < ActionsCount(); ++i) {
        const auto* search = dynamic_cast<const TActionSearch*>(&Actions(i));
        if (search != nullptr && (search->MultiSearch || search->Files))
            Items.push_back(search->ActionName());
    }
}

void TKestrumFile::GetSearchActionsWithTable(std::string_view TblName,
                                             std::vector<std::string>& Sl) const {
    for (int i = 0; i < ActionsCount(); ++i) {
        const auto* search = dynamic_cast<const TActionSearch*>(&Actions(i));
        if (search != nullptr && search->TableName == TblName)
            Sl.push_back(search->ActionName());
    }
}

// Only these five types and their subclasses count; screens, searches, go-tos and operations are
// left out.
void TKestrumFile::GetVisibleActions(std::vector<std::string>& Items) const {
    for (int i = 0; i < ActionsCount(); ++i) {
        const TKestrumAction& action = Actions(i);
        if (IsOneOf<TActionTable, TActionInput, TActionOutput, TActionText, TActionButton>(action))
            Items.push_back(action.ActionName());
    }
}

// The first kind that holds the table wins, tried as from-server, to-server, from-terminal,
// to-terminal. Ids go to Ids and names to Names, and a table found nowhere adds nothing.
void TKestrumFile::GetColumnNames(std::string_view TableName, std::vector<std::string>& Ids,
                                  std::vector<std::string>& Names) const {
    if (const TServerDatabase* fromServer = FromServerDatabases.Find(TableName))
        AddColumns(fromServer->Columns, Ids, Names, true);
    else if (const TServerDatabase* toServer = ToServerDatabases.Find(TableName))
        AddColumns(toServer->Columns, Ids, Names, true);
    else if (const TFromTerminalDatabase* fromTerminal = FromTerminalDatabases.Find(TableName))
        AddColumns(fromTerminal->Columns, Ids, Names, true);
    else if (const TToTerminalDatabase* toTerminal = ToTerminalDatabases.Find(TableName))
        AddColumns(toTerminal->Columns, Ids, Names, true);
}

// Terminal tables are tried before server tables here, the reverse of GetColumnNames, so a name
// held by both kinds gives different columns in the two queries. Names go to the first list and
// ids to the second.
void TKestrumFile::GetTableColumns(std::string_view TableName, std::vector<std::string>& FieldNames,
                                   std::vector<std::string>& Fieldids, bool WithRowNumber) const {
    // The row-number column is added even when no table of that name exists.
    if (WithRowNumber) {
        FieldNames.emplace_back("Row Number");
        Fieldids.emplace_back("ItemNom");
    }
    if (const TFromTerminalDatabase* fromTerminal = FromTerminalDatabases.Find(TableName))
        AddColumns(fromTerminal->Columns, FieldNames, Fieldids, false);
    else if (const TToTerminalDatabase* toTerminal = ToTerminalDatabases.Find(TableName))
        AddColumns(toTerminal->Columns, FieldNames, Fieldids, false);
    else if (const TServerDatabase* toServer = ToServerDatabases.Find(TableName))
        AddColumns(toServer->Columns, FieldNames, Fieldids, false);
    else if (const TServerDatabase* fromServer = FromServerDatabases.Find(TableName))
        AddColumns(fromServer->Columns, FieldNames, Fieldids, false);
}

// Groups in order: read-only system values, settable system values, globals, variables, then
// whatever each action's GetValues appends.
void TKestrumFile::GetActionValues(std::vector<std::string>& Items) const {
    AddNames(Items, ReadOnlySystemValues());
    AddNames(Items, SettableSystemValues());
    AddGlobalsAndVariables(*this, Items);
    for (int i = 0; i < ActionsCount(); ++i)
        Actions(i).GetValues(Items);
}

// Read-only system values are left out; after the groups come the names of actions of the six
// settable types.
void TKestrumFile::GetActionsWithSetValue(std::vector<std::string>& Items) const {
    AddNames(Items, SettableSystemValues());
    AddGlobalsAndVariables(*this, Items);
    for (int i = 0; i < ActionsCount(); ++i) {
        const TKestrumAction& action = Actions(i);
        if (IsOneOf<TActionOperation, TActionInput, TActionOutput, TActionText, TActionSearch,
                    TActionButton>(action))
            Items.push_back(action.ActionName());
    }
}

// ResultList is cleared first. Only actions are filtered by IgnoreScreen: an action whose screen
// is IgnoreScreen is skipped, while triggers are always checked.
void TKestrumFile::References(std::string_view Name, std::vector<Reference>& ResultList,
                              const TKestrumAction* IgnoreScreen) const {
    ResultList.clear();
    for (int i = 0; i < ActionsCount(); ++i) {
        TKestrumAction& action = Actions(i);
        if (action.GetScreen() != IgnoreScreen && action.References(Name))
            ResultList.push_back({action.ActionName(), &action});
    }
    for (int i = 0; i < TriggersCount(); ++i) {
        TKestrumTrigger& trigger = Triggers(i);
        if (trigger.References(Name))
            ResultList.push_back({trigger.TriggerName, &trigger});
    }
}

void TKestrumFile::Translate(int LangIdx) {
    // Row 0 is the header and is skipped. Each row reads "name|language 0|language 1|…"; only the
    // first action with that name is changed.
    for (std::size_t row = 1; row < Translations.size(); ++row) {
        const std::string& line = Translations[row];
        const std::string name = GetToken(line, '|', 0);
        for (int i = 0; i < ActionsCount(); ++i) {
            TKestrumAction& action = Actions(i);
            if (action.ActionName() != name)
                continue;
            // An index outside the range gives an empty text, and an empty token, including a
            // missing column, leaves the action unchanged.
            std::string text = LangIdx >= 0 && LangIdx < 1000000 ? GetToken(line, '|', LangIdx + 1)
                                                                 : std::string();
            if (!text.empty())
                action.Translate(text);
            break;
        }
    }
}

// Any name yields an empty UTF-16 text; the source and name arguments are not read.
void TKestrumFile::OnAddExpressionVariable(const void*, const std::string&,
                                           ExprValue& Value) const {
    Value = ExprValue(std::u16string());
}

} // namespace ferro
