/*
 * Reads and writes the search action in the line format of the terminal program, and declares its
 * properties for the design tool's form text. Form picks one of four line forms from the Split,
 * Files and MultiSearch flags. Write lays out a different key set for each form, and Init reads
 * the form number back and fills only the members that form carries. The list helpers flatten the
 * search fields, result fields and split parts into single strings that Init splits again. The
 * remaining hooks answer text search, value listing, placement after adding, and reference checks.
 */
#include "appmodel/actions/search_action.h"

#include "appmodel/actions/logic_line.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"
#include "shared/text/unicode_text.h"

namespace ferro {

namespace {

// The separator of the split list: the character with code 1.
constexpr char kSplitSeparator = '\x01';

// Upper-cases both texts so the match ignores case. An empty part never matches, so Find with an
// empty string relies on the base class alone.
bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    return !part.empty() && UpperCase(text).find(UpperCase(part)) != std::string::npos;
}

} // namespace

// StoredIf ties a property's presence in form text to another flag: SplitFields only with Split,
// each ActionValue only with its Use flag, MultiSearchFunction only with MultiSearch, and
// GoToError only when StopOnError is off.
ClassDecl TActionSearch::Published() {
    using A = TActionSearch;
    return {
        "TActionSearch",
        {
            Prop("TableName", &A::TableName),
            Prop("SearchFields", &A::SearchFields),
            Prop("GoToTrue", &A::GoToTrue),
            Prop("GoToFalse", &A::GoToFalse),
            Prop("Fields", &A::Fields),
            Prop("MultiSearch", &A::MultiSearch, Default(false)),
            Prop("Split", &A::Split, Default(false)),
            Prop("Files", &A::Files, Default(false)),
            Prop("CreateIfNotFound", &A::CreateIfNotFound, Default(false)),
            Prop("SplitFields", &A::SplitFields, StoredIf([](const A& a) { return a.Split; })),
            Prop("SplitValue", &A::SplitValue),
            Prop("UseActionValue", &A::UseActionValue, Default(false)),
            Prop("StaticValue", &A::StaticValue),
            Prop("ActionValue", &A::ActionValue,
                 StoredIf([](const A& a) { return a.UseActionValue; })),
            Prop("UseActionValue1", &A::UseActionValue1, Default(false)),
            Prop("UseActionValue2", &A::UseActionValue2, Default(false)),
            Prop("ActionValue1", &A::ActionValue1,
                 StoredIf([](const A& a) { return a.UseActionValue1; })),
            Prop("ActionValue2", &A::ActionValue2,
                 StoredIf([](const A& a) { return a.UseActionValue2; })),
            Prop("StaticValue1", &A::StaticValue1),
            Prop("StaticValue2", &A::StaticValue2),
            Prop("MultiSearchFunction", &A::MultiSearchFunction,
                 StoredIf([](const A& a) { return a.MultiSearch; })),
            Prop("UseScript", &A::UseScript, Default(false)),
            Prop("CustomFields", &A::CustomFields, Default(false)),
            Prop("Script", &A::Script),
            Prop("ShowDialog", &A::ShowDialog, Default(true)),
            Prop("ShowDialogLocal", &A::ShowDialogLocal, Default(false)),
            Prop("IgnoreErrors", &A::IgnoreErrors, Default(false)),
            Prop("StopOnError", &A::StopOnError, Default(true)),
            Prop("GoToError", &A::GoToError, StoredIf([](const A& a) { return !a.StopOnError; })),
        }};
}

// The checks run in a fixed precedence: Split wins over Files, and Files over MultiSearch. A
// search with Split and MultiSearch both set therefore writes the split form.
TActionSearch::LineForm TActionSearch::Form() const {
    if (Split)
        return LineForm::Split;
    if (Files)
        return LineForm::File;
    if (MultiSearch)
        return LineForm::Multi;
    return LineForm::Plain;
}

// Joins with ';' and no trailing separator, so {"Id", "Code"} gives "Id;Code" and no fields give
// an empty string. Init splits it on the same character.
std::string TActionSearch::SearchFieldList() const {
    std::string out;
    for (std::size_t i = 0; i < SearchFields.size(); ++i) {
        if (i > 0)
            out += ';';
        out += SearchFields[i];
    }
    return out;
}

std::string TActionSearch::ResultFieldList() const {
    // Enabled;DisplayName;NAN;LocalName for each field, disabled ones too.
    std::string out;
    // The third slot is a fixed "NAN" that Init skips. Two fields give, for example,
    // "1;Qty;NAN;qty;0;Name;NAN;name", and the flag is what Init later compares with "1".
    for (int i = 0; i < Fields.Count(); ++i) {
        const TKesField& field = Fields.Items(i);
        if (i > 0)
            out += ';';
        out += BoolToText(field.Enabled);
        out += ';';
        out += field.DisplayName;
        out += ";NAN;";
        out += field.LocalName;
    }
    return out;
}

std::string TActionSearch::SplitList() const {
    // Letter, Name, Separator, Dec and Delete for each part, all separated
    // by the character with code 1. The letters run on past "Z" through the
    // character table and are written as the characters they are.
    std::string out;
    for (int i = 0; i < SplitFields.Count(); ++i) {
        const TSplitField& field = SplitFields.Items(i);
        if (i > 0)
            out += kSplitSeparator;
        // Part 0 gets "A" and part 2 gets "C". Init skips this letter when reading, so only the
        // position matters on the way back.
        AppendUtf8(out, static_cast<char32_t>(65 + i));
        out += kSplitSeparator;
        out += field.Name;
        out += kSplitSeparator;
        out += field.Separator;
        out += kSplitSeparator;
        out += BoolToText(field.Dec);
        out += kSplitSeparator;
        out += BoolToText(field.Delete);
    }
    return out;
}

// Each form writes its own set of keys, and $0110 carries the form number that Init compares with
// the LineForm values. The numbers written here (Plain 0, Multi 1, Split 2, File 3) must equal
// those values, or a written line reads back as another form.
std::string TActionSearch::Write(const TKestrumFile& file) const {
    switch (Form()) {
    case LineForm::Split:
        // The split form carries no table, search fields or GoTo targets, only the split parts,
        // the value to split and the error settings.
        return LogicActionLine(*this, file, IoFields::WhenVer3,
                               {
                                   WriteInteger("$0110", 2),
                                   WriteString("$0111", SplitList()),
                                   WriteString("$0112", SplitValue),
                                   WriteBool("$0217", IgnoreErrors),
                                   WriteBool("$0253", StopOnError),
                                   WriteString("$0245", GoToError),
                                   WriteBool("$0180", ShowDialogLocal),
                               },
                               FinalSeparator::No);
    case LineForm::File:
        // The file form keeps the result fields and both GoTo targets but no table or search
        // values.
        return LogicActionLine(*this, file, IoFields::WhenVer3,
                               {
                                   WriteInteger("$0110", 3),
                                   WriteString("$0027", ResultFieldList()),
                                   WriteString("$0077", GoToTrue),
                                   WriteString("$0078", GoToFalse),
                                   WriteBool("$0217", IgnoreErrors),
                                   WriteBool("$0253", StopOnError),
                                   WriteString("$0245", GoToError),
                                   WriteBool("$0180", ShowDialogLocal),
                               },
                               FinalSeparator::No);
    case LineForm::Multi:
        // The multi form puts UseScript and the script under $0114 and $0116 and writes the plain
        // form's script keys as false and empty. This mirrors the plain form below, and Init reads
        // the pair that matches the form.
        return LogicActionLine(*this, file, IoFields::WhenVer3,
                               {
                                   WriteString("$0071", TableName),
                                   WriteString("$0073", StaticValue1),
                                   WriteString("$0106", StaticValue2),
                                   WriteBool("$0074", UseActionValue1),
                                   WriteBool("$0107", UseActionValue2),
                                   WriteString("$0075", ActionValue1),
                                   WriteString("$0108", ActionValue2),
                                   WriteString("$0109", MultiSearchFunction),
                                   WriteString("$0076", SearchFieldList()),
                                   WriteString("$0077", GoToTrue),
                                   WriteString("$0078", GoToFalse),
                                   WriteBool("$0089", CreateIfNotFound),
                                   WriteString("$0027", ResultFieldList()),
                                   WriteInteger("$0110", 1),
                                   WriteBool("$0113", false),
                                   WriteBool("$0114", UseScript),
                                   WriteBool("$0229", CustomFields),
                                   WriteString("$0115", ""),
                                   WriteBool("$0166", ShowDialog),
                                   WriteBool("$0180", ShowDialogLocal),
                                   WriteBool("$0217", IgnoreErrors),
                                   WriteBool("$0253", StopOnError),
                                   WriteString("$0245", GoToError),
                                   WriteString("$0116", ScriptToLine(Script)),
                               },
                               FinalSeparator::No);
    case LineForm::Plain:
        break;
    }
    // The plain form writes $0110 as 0 and keeps its script under $0113 and $0115, leaving the
    // multi form's pair false and empty.
    return LogicActionLine(*this, file, IoFields::WhenVer3,
                           {
                               WriteString("$0071", TableName),
                               WriteString("$0073", StaticValue),
                               WriteBool("$0074", UseActionValue),
                               WriteString("$0075", ActionValue),
                               WriteString("$0076", SearchFieldList()),
                               WriteString("$0077", GoToTrue),
                               WriteString("$0078", GoToFalse),
                               WriteBool("$0089", CreateIfNotFound),
                               WriteString("$0027", ResultFieldList()),
                               WriteInteger("$0110", 0),
                               WriteBool("$0113", UseScript),
                               WriteBool("$0229", CustomFields),
                               WriteBool("$0114", false),
                               WriteString("$0115", ScriptToLine(Script)),
                               WriteBool("$0166", ShowDialog),
                               WriteBool("$0180", ShowDialogLocal),
                               WriteBool("$0217", IgnoreErrors),
                               WriteBool("$0253", StopOnError),
                               WriteString("$0245", GoToError),
                               WriteString("$0116", ""),
                           },
                           FinalSeparator::No);
}

void TActionSearch::Init(const TKestrumFile&, const std::vector<std::string>& properties) {
    TableName = AsString("$0071", properties);
    SearchFields = GetList(AsString("$0076", properties), ';');
    GoToTrue = AsString("$0077", properties);
    GoToFalse = AsString("$0078", properties);
    // A missing form number reads as -1, which equals none of the three values compared here. All
    // three flags then stay false and the action reads as plain.
    std::int32_t form = AsInteger("$0110", properties, -1);
    MultiSearch = form == static_cast<int>(LineForm::Multi);
    Split = form == static_cast<int>(LineForm::Split);
    Files = form == static_cast<int>(LineForm::File);
    // ShowDialog changes only when the value is present and non-empty, so a line without it keeps
    // the member's current value; any text but "1" gives false.
    if (std::optional<std::string_view> value = FieldValue("$0166", properties);
        value && !value->empty())
        ShowDialog = *value == "1";
    ShowDialogLocal = AsBoolean("$0180", properties, false);
    IgnoreErrors = AsBoolean("$0217", properties, false);
    StopOnError = AsBoolean("$0253", properties, true);
    GoToError = AsString("$0245", properties);

    if (Split) {
        SplitValue = AsString("$0112", properties);
        std::vector<std::string> parts = GetList(AsString("$0111", properties), kSplitSeparator);
        // Split parts come in groups of five, the first being the letter, which is skipped. An
        // incomplete last group is dropped, so seven entries give one part.
        for (std::size_t k = 0; k + 5 <= parts.size(); k += 5) {
            TSplitField& field = SplitFields.Add();
            field.Name = parts[k + 1];
            field.Separator = parts[k + 2];
            field.Dec = parts[k + 3] == "1";
            field.Delete = parts[k + 4] == "1";
        }
        // Returning here leaves the result fields and CreateIfNotFound untouched, since the split
        // form writes neither.
        return;
    }
    // The multi and plain forms keep their script flag and text under different keys, matching the
    // two layouts in Write.
    if (MultiSearch) {
        UseActionValue1 = AsBoolean("$0074", properties, false);
        UseActionValue2 = AsBoolean("$0107", properties, false);
        ActionValue1 = AsString("$0075", properties);
        ActionValue2 = AsString("$0108", properties);
        StaticValue1 = AsString("$0073", properties);
        StaticValue2 = AsString("$0106", properties);
        MultiSearchFunction = AsString("$0109", properties);
        UseScript = AsBoolean("$0114", properties, false);
        Script = AsString("$0116", properties);
        CustomFields = AsBoolean("$0229", properties, false);
    } else {
        UseActionValue = AsBoolean("$0074", properties, false);
        StaticValue = AsString("$0073", properties);
        ActionValue = AsString("$0075", properties);
        UseScript = AsBoolean("$0113", properties, false);
        Script = AsString("$0115", properties);
        CustomFields = AsBoolean("$0229", properties, false);
    }
    CreateIfNotFound = AsBoolean("$0089", properties, false);
    std::vector<std::string> entries = GetList(AsString("$0027", properties), ';');
    // Result fields come in groups of four, and the third entry, written as "NAN", is skipped. Six
    // entries give one field and the rest is dropped.
    for (std::size_t k = 0; k + 4 <= entries.size(); k += 4) {
        TKesField& field = Fields.Add();
        field.Enabled = entries[k] == "1";
        field.DisplayName = entries[k + 1];
        field.LocalName = entries[k + 3];
    }
}

// Adds the table name and the script, without case, to the base class's search.
bool TActionSearch::Find(std::string_view s) const {
    return TKestrumAction::Find(s) || ContainsIgnoringCase(TableName, s) ||
           ContainsIgnoringCase(Script, s);
}

// The split and file forms show their kind in place of a table name, which they do not write.
std::string TActionSearch::AdditionalInfo() const {
    if (Split)
        return "Split";
    if (Files)
        return "Files";
    return TableName;
}

// NumOfRows always comes first. A split action then lists its parts by name, while other forms
// list only the enabled result fields by display name. An action "Find" with Qty enabled and Name
// disabled gives "Find.NumOfRows" and "Find.Qty".
void TActionSearch::GetValues(std::vector<std::string>& items) const {
    const std::string prefix = ActionName() + ".";
    items.push_back(prefix + "NumOfRows");
    if (Split) {
        for (int i = 0; i < SplitFields.Count(); ++i)
            items.push_back(prefix + SplitFields.Items(i).Name);
        return;
    }
    for (int i = 0; i < Fields.Count(); ++i)
        if (Fields.Items(i).Enabled)
            items.push_back(prefix + Fields.Items(i).DisplayName);
}

// An empty error screen on the file leaves GoToError as it is.
void TActionSearch::InitNew(const TKestrumFile& file) {
    if (!file.ErrorScreen.empty())
        GoToError = file.ErrorScreen;
}

// Fills only empty GoTo targets, using the name of the action right after this one. In a container
// of 5, position 2 takes action 3's name, while position 4, a negative position or a missing
// container changes nothing.
void TActionSearch::AfterAdded(int position) {
    TActionsContainer* container = Container();
    if (container == nullptr || position < 0 || position + 1 >= container->Count())
        return;
    const std::string& next = container->Actions(position + 1).ActionName();
    if (GoToTrue.empty())
        GoToTrue = next;
    if (GoToFalse.empty())
        GoToFalse = next;
}

// Value names count only when their Use flag (or Split, for SplitValue) is set, so an ActionValue
// kept while UseActionValue is off is not a reference. In the script the name must appear whole,
// in brackets and with its case: "Scan" matches "[Scan]" but "Sca" does not.
bool TActionSearch::References(std::string_view name) const {
    return RefersTo(name, GoToTrue) || RefersTo(name, GoToFalse) ||
           (UseActionValue && RefersTo(name, ActionValue)) ||
           (UseActionValue1 && RefersTo(name, ActionValue1)) ||
           (UseActionValue2 && RefersTo(name, ActionValue2)) ||
           (Split && RefersTo(name, SplitValue)) ||
           Script.find("[" + std::string(name) + "]") != std::string::npos;
}

} // namespace ferro
