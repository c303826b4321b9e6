/*
 * Reads the terminals' sectioned text into a TKestrumFile. In that text, sections are runs of
 * lines between "<name> begin" and "<name> end". ReadSectionedText looks up each known section in
 * a fixed order and passes its lines to a reader, which fills the settings, database lists,
 * variables, labels, actions and triggers. For action and trigger lines, SplitFields splits the
 * fields, the type field's beginning picks a class from an ordered prefix table, and the new
 * object reads its own fields through Init. Action identifiers are made unique against every name
 * and identifier seen so far, and repeated action names are recorded on the file. A missing
 * required field raises EListError naming the section and the line.
 */
#include "appmodel/file/sectioned_text_reader.h"

#include "appmodel/actions/compare_actions.h"
#include "appmodel/actions/media_actions.h"
#include "appmodel/actions/operation_action.h"
#include "appmodel/actions/print_actions.h"
#include "appmodel/actions/screen_actions.h"
#include "appmodel/actions/search_action.h"
#include "appmodel/actions/visible/button_actions.h"
#include "appmodel/actions/visible/input_action.h"
#include "appmodel/actions/visible/table_action.h"
#include "appmodel/actions/visible/text_actions.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"
#include "appmodel/triggers/key_press_trigger.h"
#include "appmodel/triggers/rfid_triggers.h"
#include "appmodel/triggers/simple_triggers.h"
#include "appmodel/triggers/sync_trigger.h"
#include "shared/text/ascii.h"
#include "shared/text/common_errors.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace ferro {

namespace {

using Lines = std::span<const std::string>;

// The lines of one section, as a view into the whole text.
Lines Section(const std::vector<std::string>& kes, std::string_view start,
              std::string_view finish) {
    // first stays equal to kes.size() until the start line is seen, so that value doubles as "not
    // started". Example: for {"Screen begin","240","320","Screen end"}, first becomes 1, the
    // finish is at 3, and the result is subspan(1, 2), the two numbers.
    std::size_t first = kes.size();
    for (std::size_t i = 0; i < kes.size(); ++i) {
        const std::string& line = kes[i];
        // A finish line met before any start means the section is empty. A start on the very last
        // line also leaves first at the marker value, so it too gives an empty span, the same as a
        // missing section.
        if (first == kes.size()) {
            if (line == start)
                first = i + 1;
            else if (line == finish)
                return {};
        } else if (line == finish) {
            return Lines(kes).subspan(first, i - first);
        }
    }
    // A section that is never closed runs to the end of the text. Only the first start line
    // counts; a later repeat of it is read as content.
    if (first == kes.size())
        return {};
    return Lines(kes).subspan(first);
}

Lines Section(const std::vector<std::string>& kes, std::string_view name) {
    // The match is against whole lines and is case-sensitive, so "screen begin" does not open
    // "Screen".
    return Section(kes, std::string(name) + " begin", std::string(name) + " end");
}

[[noreturn]] void MissingField(std::string_view what, std::string_view section, std::size_t line,
                               int index) {
    throw EListError("List index out of bounds (" + std::to_string(index) +
                     "): " + std::string(what) + " (line " + std::to_string(line + 1) +
                     " of the section \"" + std::string(section) + "\")");
}

// The key for the case-insensitive lists of names and identifiers seen.
std::string CaseKey(std::string_view s) {
    // Pure ASCII text is lowered letter by letter. Text with any byte of 0x80 or above is folded
    // as a whole by FoldCase. Either way, "Scan" and "SCAN" give the same key.
    bool ascii = std::all_of(s.begin(), s.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii)
        return FoldCase(s);
    std::string key(s);
    for (char& c : key)
        c = AsciiToLower(c);
    return key;
}

// The texts seen so far, compared ignoring case.
class SeenList {
public:
    bool Contains(std::string_view s) const { return keys_.contains(CaseKey(s)); }
    void Add(std::string_view s) { keys_.insert(CaseKey(s)); }

private:
    std::unordered_set<std::string> keys_;
};

// Makes identifiers unique among the names and identifiers seen: a taken
// identifier X becomes X1, then X12, X123 and so on until it is free. Each
// adjusted identifier remembers where its run stopped, so that many lines of
// one identifier do not walk the whole run again: the lists only grow, so a
// walk from X passes every step it passed before.
class IdentifierMaker {
public:
    // Traced: the first "Scan" is free and is kept. The second has no run yet, so it becomes
    // "Scan1" with next 2, or "Scan12" if "Scan1" is taken. The third starts from the stored
    // suffix "1" and next 2: "Scan1" is taken, so it becomes "Scan12" and the run stores "12" and
    // 3.
    std::string Make(const std::string& id) {
        if (!Taken(id)) {
            ids_.Add(id);
            return id;
        }
        std::string key = CaseKey(id);
        std::string result = id;
        int next = 1;
        auto found = runs_.find(key);
        if (found != runs_.end()) {
            result += found->second.suffix;
            next = found->second.next;
        } else {
            result += '1';
            next = 2;
        }
        while (Taken(result))
            result += std::to_string(next++);
        // Only the appended digits are stored, under the case key, so "SCAN" resumes the run of
        // "Scan" while keeping its own letters. The result joins ids_ so that later lines see it
        // as taken.
        runs_[std::move(key)] = Run{result.substr(id.size()), next};
        ids_.Add(result);
        return result;
    }

    SeenList names;

private:
    // suffix holds the digits appended last time, and next is the number to append after them.
    struct Run {
        std::string suffix;
        int next;
    };
    // An identifier is also taken when it equals any action name seen so far, including the
    // current line's name, which ReadActions adds before calling Make.
    bool Taken(std::string_view s) const { return ids_.Contains(s) || names.Contains(s); }

    SeenList ids_;
    std::unordered_map<std::string, Run> runs_;
};

template <class T>
std::unique_ptr<TKestrumAction> NewAction() {
    return std::make_unique<T>();
}

template <class T>
std::unique_ptr<TKestrumTrigger> NewTrigger() {
    return std::make_unique<T>();
}

// When init is false, the action gets only its name and identifier, and Init is never called on
// it.
struct ActionKind {
    std::string_view prefix;
    std::unique_ptr<TKestrumAction> (*create)();
    bool init;
};

// The classes by the beginning of the type field, tested in this order.
constexpr ActionKind kActionKinds[] = {
    {"Label", NewAction<TActionText>, true},
    {"OutBox", NewAction<TActionOutput>, true},
    {"Barcode Textbox", NewAction<TActionInput>, true},
    {"Button", NewAction<TActionButton>, true},
    {"FileView", NewAction<TActionTable>, true},
    {"Files", NewAction<TActionSave>, true},
    {"Search", NewAction<TActionSearch>, true},
    {"Timed", NewAction<TActionTime>, true},
    {"Holde", NewAction<TActionHold>, false}, // its line carries nothing to read
    {"Gotod", NewAction<TActionGoTo>, true},
    {"Sound", NewAction<TActionSound>, true},
    {"Mathematical", NewAction<TActionOperation>, true},
    {"Dialog", NewAction<TActionDialog>, true},
    {"Comparison", NewAction<TActionCompare>, true},
    {"Newscreen", NewAction<TActionScreen>, true},
    {"LPrint", NewAction<TActionPrint>, true},
    {"LImage", NewAction<TActionImage>, true},
    {"Synce", NewAction<TActionSub>, true},
};

struct TriggerKind {
    std::string_view prefix;
    std::unique_ptr<TKestrumTrigger> (*create)();
};

// The first prefix that the type field begins with wins, and the comparison is case-sensitive.
// ReadTriggers turns a line that matches none of them into TTriggerUnknown.
constexpr TriggerKind kTriggerKinds[] = {
    {"Clear Screen", NewTrigger<TTriggerClearScreen>},
    {"On timer", NewTrigger<TTriggerTimer>},
    {"RFIDReader", NewTrigger<TTriggerRFIDReader>},
    {"RFIDWriter", NewTrigger<TTriggerRFIDWriter>},
    {"RFIDLocator", NewTrigger<TTriggerRFIDLocator>},
    {"Synchronization", NewTrigger<TTriggerSynchronization>},
    {"On Network Detection", NewTrigger<TTriggerNetworkDetection>},
    {"Ferrolink Message", NewTrigger<TTriggerServerMessage>},
    {"KeyPress", NewTrigger<TTriggerKeyPress>},
};

// The sections that the reader reads, in the order it reads them.
constexpr std::string_view kSections[] = {
    "Screen",       "Global_var", "bridge",          "CDS",    "Json",   "global",
    "Integration",  "Toserver",   "Fromserver",      "export", "import", "exit",
    "replacements", "variables",  "globalvariables", "app",    "com",    "Printlabel",
    "Action",       "triggers",   "secret",
};

std::vector<std::string> Copy(Lines lines) {
    return {lines.begin(), lines.end()};
}

// Only a section of exactly two lines sets the size. Any other count, including a missing section,
// gives 240 by 320, the same as a fresh file.
void ReadScreen(TKestrumFile& file, Lines lines) {
    if (lines.size() == 2) {
        file.Width = StrToInt(lines[0]);
        file.Height = StrToInt(lines[1]);
    } else {
        file.Width = 240;
        file.Height = 320;
    }
}

// Every line adds a variable, even one without "=", which keeps the variable's initial name and
// value. The split is at the first "=", so "Count=a=b" gives the name "Count" and the value "a=b".
// Both variable sections append to the one collection.
void ReadVariables(TKestrumFile& file, Lines lines, bool global) {
    for (const std::string& line : lines) {
        TVariable& variable = file.Variables.Add();
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) {
            variable.VariableName = line.substr(0, eq);
            variable.Value = line.substr(eq + 1);
        }
        variable.Global = global;
    }
}

// The value of Key when Line begins with it.
bool KeyValue(std::string_view line, std::string_view key, std::string_view& value) {
    if (!line.starts_with(key))
        return false;
    value = line.substr(key.size());
    return true;
}

// Each line is tested against the keys in a fixed order, and a line that matches none is ignored.
// A key that appears twice takes the later value. DefaultColor holds an ARGB integer, which
// ARGBToColor converts.
void ReadApp(TKestrumFile& file, Lines lines) {
    struct BoolKey {
        std::string_view key;
        bool TKestrumFile::*field;
    };
    static constexpr BoolKey kBoolKeys[] = {
        {"KeepTables=", &TKestrumFile::KeepTables},
        {"NewApi=", &TKestrumFile::NewApi},
        {"DeleteImages=", &TKestrumFile::DeleteImages},
        {"Maximized=", &TKestrumFile::Maximized},
        {"OnScreenKeyboard=", &TKestrumFile::OnScreenKeyboard},
        {"LoadData=", &TKestrumFile::LoadData},
        {"NoErrorDialogs=", &TKestrumFile::NoErrorDialogs},
        {"ScrollBars=", &TKestrumFile::ScrollBars},
        {"AutoCheckClient=", &TKestrumFile::AutoCheckClient},
        {"AutoCheckApp=", &TKestrumFile::AutoCheckApp},
    };
    for (const std::string& line : lines) {
        std::string_view v;
        if (KeyValue(line, "SyncInterval=", v)) {
            file.SyncInterval = StrToInt(v);
        } else if (KeyValue(line, "Timeout=", v)) {
            file.Timeout = StrToInt(v);
        } else if (KeyValue(line, "SyncScreen=", v)) {
            file.SyncScreen = v;
        } else if (KeyValue(line, "FontName=", v)) {
            file.FontName = v;
        } else if (auto b =
                       std::find_if(std::begin(kBoolKeys), std::end(kBoolKeys),
                                    [&](const BoolKey& k) { return KeyValue(line, k.key, v); });
                   b != std::end(kBoolKeys)) {
            // Only the exact text "1" gives true; "true" or "01" give false.
            file.*(b->field) = v == "1";
        } else if (KeyValue(line, "AppVersion=", v)) {
            file.AppVersion = v;
        } else if (KeyValue(line, "BuildNumber=", v)) {
            file.BuildNumber = StrToInt(v);
        } else if (KeyValue(line, "DefaultColor=", v)) {
            file.DefaultBackground = ARGBToColor(StrToInt(v));
        } else if (KeyValue(line, "CheckHour=", v)) {
            file.CheckHour = StrToInt(v);
        } else if (KeyValue(line, "AskToUpdate=", v)) {
            file.AskToUpdate = v == "1";
        }
    }
}

// Any line that is not one of the three keys, an empty line included, is appended to ComParams in
// order.
void ReadCom(TKestrumFile& file, Lines lines) {
    for (const std::string& line : lines) {
        std::string_view v;
        if (KeyValue(line, "Enabled=", v))
            file.EnableCom = v == "1";
        else if (KeyValue(line, "Goto=", v))
            file.ComGoto = v;
        else if (KeyValue(line, "ResultExpr=", v))
            file.ComExpr = v;
        else
            file.ComParams.push_back(line);
    }
}

// Empty lines and lines that are a decimal number are skipped. The duplicate list is cleared
// first, so it describes only this section.
void ReadActions(TKestrumFile& file, Lines lines, const ReadProblemHandler& onProblem) {
    file.DuplicatedNamesList().clear();
    IdentifierMaker ids;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || IsDecimalNumber(line))
            continue;
        std::vector<std::string> fields = SplitFields(line);
        const std::string& name = fields[0];
        // Names are compared without case, and each repeat is recorded. A name seen three times
        // therefore appears twice in the list.
        if (ids.names.Contains(name))
            file.DuplicatedNamesList().push_back(name);
        ids.names.Add(name);
        if (fields.size() < 2)
            MissingField("an action line without type field", "Action", i, 1);
        // The identifier is made before the class lookup, so a line skipped for an unknown type
        // still takes its identifier. A later line with the same type field then gets a suffix.
        std::string id = ids.Make(fields[1]);
        const ActionKind* kind = nullptr;
        for (const ActionKind& k : kActionKinds) {
            if (fields[1].starts_with(k.prefix)) {
                kind = &k;
                break;
            }
        }
        if (kind == nullptr) {
            if (onProblem)
                onProblem("Line " + std::to_string(i + 1) +
                          " of the section \"Action\": no action class for the type \"" +
                          fields[1] + "\"; the line is skipped: " + line);
            continue;
        }
        std::unique_ptr<TKestrumAction> action = kind->create();
        action->SetActionName(name);
        action->ActionId = std::move(id);
        // Init reads the remaining fields. The "Holde" kind skips it, because its line carries
        // nothing to read.
        if (kind->init)
            action->Init(file, fields);
        file.AddAction(std::move(action));
    }
}

// Trigger lines are never skipped. A line with an unknown type becomes TTriggerUnknown, which
// keeps the whole line as Text and its first field as the name.
void ReadTriggers(TKestrumFile& file, Lines lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::vector<std::string> fields = SplitFields(line);
        // An empty line is what an empty unknown trigger writes: it reads
        // back as that trigger.
        if (!line.empty() && fields.size() < 2)
            MissingField("a trigger line without type field", "triggers", i, 1);
        const TriggerKind* kind = nullptr;
        if (!line.empty()) {
            for (const TriggerKind& k : kTriggerKinds) {
                if (fields[1].starts_with(k.prefix)) {
                    kind = &k;
                    break;
                }
            }
        }
        if (kind == nullptr) {
            auto unknown = std::make_unique<TTriggerUnknown>();
            if (!fields.empty())
                unknown->TriggerName = fields[0];
            unknown->Text = line;
            file.AddTrigger(std::move(unknown));
            continue;
        }
        std::unique_ptr<TKestrumTrigger> trigger = kind->create();
        trigger->TriggerName = fields[0];
        trigger->Init(file, fields);
        file.AddTrigger(std::move(trigger));
    }
}

} // namespace

std::vector<std::string> GetSection(const std::vector<std::string>& Kes, std::string_view Start,
                                    std::string_view Finish) {
    // Section returns a view into Kes. Copying gives the caller strings it owns.
    return Copy(Section(Kes, Start, Finish));
}

// Accepts 1 to 10 ASCII digits whose value fits a signed 32-bit integer, with no sign. "007"
// passes, while "2147483648" and "-1" fail. Ten digits cannot overflow the 64-bit sum.
bool IsDecimalNumber(std::string_view S) {
    if (S.empty() || S.size() > 10)
        return false;
    std::int64_t value = 0;
    for (char c : S) {
        if (!IsAsciiDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= 2147483647;
}

bool TypeFieldStarts(const std::vector<std::string>& Fields, std::string_view Prefix) {
    // Returns false when the line has fewer than two fields.
    return Fields.size() >= 2 && Fields[1].starts_with(Prefix);
}

bool HasKnownSection(const std::vector<std::string>& Lines) {
    std::unordered_set<std::string> begins;
    for (std::string_view name : kSections)
        begins.insert(std::string(name) + " begin");
    // Only begin lines count, and only whole-line matches for the names that ReadSectionedText
    // reads.
    return std::any_of(Lines.begin(), Lines.end(),
                       [&](const std::string& line) { return begins.contains(line); });
}

// A section whose line count differs from the expected one leaves those settings as they were;
// Screen is the exception and resets. Replacements and Secret are replaced outright, while
// databases, variables, labels, actions and triggers are appended. Sections read before an
// EListError stay applied.
void ReadSectionedText(TKestrumFile& File, const std::vector<std::string>& Kes,
                       const ReadProblemHandler& OnProblem) {
    TKestrumFile& f = File;
    ReadScreen(f, Section(Kes, "Screen"));
    // Only the first line is read, and only "1" turns Globals on.
    if (Lines s = Section(Kes, "Global_var"); !s.empty())
        f.Globals = s[0] == "1";
    if (Lines s = Section(Kes, "bridge"); s.size() == 1)
        f.SoapServer = s[0];
    if (Lines s = Section(Kes, "CDS"); s.size() == 3) {
        f.CdsServer = s[0];
        f.CdsUser = s[1];
        f.CdsPassword = s[2];
    }
    if (Lines s = Section(Kes, "Json"); s.size() == 1)
        f.JSonServer = s[0];
    if (Lines s = Section(Kes, "global"); !s.empty())
        f.Ferrolink = s[0];
    if (Lines s = Section(Kes, "Integration"); s.size() == 1)
        f.ScriptServer = s[0];
    for (const std::string& line : Section(Kes, "Toserver"))
        f.ToServerDatabases.Add().Init(SplitFields(line));
    for (const std::string& line : Section(Kes, "Fromserver"))
        f.FromServerDatabases.Add().Init(SplitFields(line));
    for (const std::string& line : Section(Kes, "export"))
        f.FromTerminalDatabases.Add().Init(SplitFields(line));
    for (const std::string& line : Section(Kes, "import"))
        f.ToTerminalDatabases.Add().Init(SplitFields(line));
    if (Lines s = Section(Kes, "exit"); !s.empty()) {
        if (s.size() < 2)
            MissingField("the exit password is missing", "exit", 1, 1);
        f.ExitToOS = s[0] == "1";
        f.ExitPassword = s[1];
    }
    f.Replacements = Copy(Section(Kes, "replacements"));
    ReadVariables(f, Section(Kes, "variables"), false);
    ReadVariables(f, Section(Kes, "globalvariables"), true);
    ReadApp(f, Section(Kes, "app"));
    ReadCom(f, Section(Kes, "com"));
    for (const std::string& line : Section(Kes, "Printlabel"))
        f.Labels.Add().Init(SplitFields(line));
    // Actions and triggers come after every setting section, so their Init calls see a file whose
    // settings, databases, variables and labels are already filled.
    ReadActions(f, Section(Kes, "Action"), OnProblem);
    ReadTriggers(f, Section(Kes, "triggers"));
    f.Secret = Copy(Section(Kes, "secret"));
    // Marks the file as last read from sectioned text, not form-file text.
    f.IsKesxFormat = false;
}

} // namespace ferro
