/*
 * Writes an app file as sectioned text lines. SectionWriter appends "name begin" and "name end"
 * pairs, plain values and "key=value" lines to the caller's vector. WriteSectionedText emits every
 * section in one fixed order, taking server values from the test fields when Test is set.
 * LinesToText joins lines with CRLF, and SaveLinesToFile writes that text through
 * WriteFileAtomically.
 */
#include "appmodel/file/sectioned_text_writer.h"

#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"
#include "shared/platform/atomic_file.h"

namespace ferro {

namespace {

// Holds a reference to the caller's vector, which must outlive the writer.
class SectionWriter {
public:
    explicit SectionWriter(std::vector<std::string>& lines) : lines_(lines) {}

    void Begin(std::string_view name) { Add(std::string(name) + " begin"); }
    void End(std::string_view name) { Add(std::string(name) + " end"); }
    // Every line goes through the field codec, so that no value of any
    // section can break it; only a line with a break is copied for that.
    void Add(std::string line) { lines_.push_back(SectionLine(std::move(line))); }
    // Values passed as string_view, including every line from Lines, are copied as they are unless
    // they hold a line break, which TextToLine then encodes.
    void Add(std::string_view line) {
        if (HasLineBreak(line))
            lines_.push_back(TextToLine(line));
        else
            lines_.emplace_back(line);
    }
    // A string literal converts equally well to std::string and std::string_view, so this overload
    // removes the ambiguity and routes literals to the string_view path.
    void Add(const char* line) { Add(std::string_view(line)); }
    void Key(std::string_view key, std::string_view value) {
        std::string line(key);
        line += value;
        Add(std::move(line));
    }
    // The explicit string_view is needed because a bare "1" converts to bool by a standard
    // conversion, which would call this same overload again.
    void Key(std::string_view key, bool value) { Key(key, std::string_view(value ? "1" : "0")); }
    // An int argument would be ambiguous between the bool and int64_t overloads, so callers wrap
    // integers in std::int64_t{}.
    void Key(std::string_view key, std::int64_t value) { Key(key, std::to_string(value)); }
    void Lines(const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            Add(std::string_view(line));
    }
    // A section of one line.
    void Single(std::string_view name, std::string_view value) {
        Begin(name);
        Add(value);
        End(name);
    }

private:
    std::vector<std::string>& lines_;
};

// Writes only the variables whose Global flag equals global, each as "name=value" through the
// codec path.
void WriteVariables(SectionWriter& out, const TKestrumFile& file, bool global) {
    for (int i = 0; i < file.Variables.Count(); ++i) {
        const TVariable& v = file.Variables.Items(i);
        if (v.Global == global)
            out.Key(v.VariableName + "=", v.Value);
    }
}

} // namespace

void WriteSectionedText(const TKestrumFile& File, std::vector<std::string>& Lines,
                        bool WithDebugInfo) {
    const TKestrumFile& f = File;
    SectionWriter out(Lines);
    // With Test set, the test server values are written in place of the live ones.
    out.Single("global", f.Test ? f.TestFerrolink : f.Ferrolink);
    out.Single("bridge", f.SoapServer);

    out.Begin("secret");
    // An empty secret list is written as one empty line.
    if (f.Secret.empty())
        out.Add("");
    else
        out.Lines(f.Secret);
    out.End("secret");

    out.Single("Json", f.Test ? f.TestJSonServer : f.JSonServer);

    // Always exactly two lines: the exit flag, then the password. The reader raises EListError if
    // the password line is missing.
    out.Begin("exit");
    out.Add(BoolToText(f.ExitToOS));
    out.Add(std::string_view(f.ExitPassword));
    out.End("exit");

    out.Begin("replacements");
    out.Lines(f.Replacements);
    out.End("replacements");

    out.Begin("variables");
    WriteVariables(out, f, false);
    out.End("variables");
    out.Begin("globalvariables");
    WriteVariables(out, f, true);
    out.End("globalvariables");

    out.Begin("app");
    out.Key("Timeout=", std::int64_t{f.Timeout});
    out.Key("SyncInterval=", std::int64_t{f.SyncInterval});
    out.Key("SyncScreen=", std::string_view(f.SyncScreen));
    // FontName is left out entirely when it is empty.
    if (!f.FontName.empty())
        out.Key("FontName=", std::string_view(f.FontName));
    out.Key("NewApi=", f.NewApi);
    out.Key("DeleteImages=", f.DeleteImages);
    out.Key("Maximized=", f.Maximized);
    out.Key("OnScreenKeyboard=", f.OnScreenKeyboard);
    out.Key("LoadData=", f.LoadData);
    out.Key("NoErrorDialogs=", f.NoErrorDialogs);
    out.Key("ScrollBars=", f.ScrollBars);
    out.Key("AutoCheckClient=", f.AutoCheckClient);
    out.Key("AutoCheckApp=", f.AutoCheckApp);
    out.Key("AppVersion=", std::string_view(f.AppVersion));
    out.Key("BuildNumber=", std::int64_t{f.BuildNumber});
    out.Key("CheckHour=", std::int64_t{f.CheckHour});
    out.Key("AskToUpdate=", f.AskToUpdate);
    // The background colour is stored as its ARGB integer.
    out.Key("DefaultColor=", std::int64_t{ColorToARGB(f.DefaultBackground)});
    out.End("app");

    out.Single("Integration", f.Test ? f.TestScriptServer : f.ScriptServer);

    out.Begin("CDS");
    out.Add(std::string_view(f.Test ? f.TestCdsServer : f.CdsServer));
    out.Add(std::string_view(f.Test ? f.TestCdsUser : f.CdsUser));
    out.Add(std::string_view(f.Test ? f.TestCdsPassword : f.CdsPassword));
    out.End("CDS");

    out.Single("Global_var", BoolToText(f.Globals));

    out.Begin("Screen");
    out.Add(std::to_string(f.Width));
    out.Add(std::to_string(f.Height));
    out.End("Screen");

    // Plain marker lines, not a begin and end pair, and not one of the sections the reader reads.
    out.Add("Kes_history_begin");
    out.Add("Kes_history_end");

    out.Begin("com");
    out.Key("Enabled=", f.EnableCom);
    // Goto, ResultExpr and the parameter lines are written only when the com port is enabled.
    if (f.EnableCom) {
        out.Key("Goto=", std::string_view(f.ComGoto));
        out.Key("ResultExpr=", std::string_view(f.ComExpr));
        out.Lines(f.ComParams);
    }
    out.End("com");

    // Each database item formats its own line; the section name string is passed to WriteLine
    // along with the file.
    out.Begin("Toserver");
    for (int i = 0; i < f.ToServerDatabases.Count(); ++i)
        out.Add(f.ToServerDatabases.Items(i).WriteLine(f, "IN_Server"));
    out.End("Toserver");

    out.Begin("Fromserver");
    for (int i = 0; i < f.FromServerDatabases.Count(); ++i)
        out.Add(f.FromServerDatabases.Items(i).WriteLine(f, "OUT_Server"));
    out.End("Fromserver");

    out.Begin("Printlabel");
    for (int i = 0; i < f.Labels.Count(); ++i)
        out.Add(f.Labels.Items(i).WriteLine(f));
    out.End("Printlabel");

    out.Begin("import");
    for (int i = 0; i < f.ToTerminalDatabases.Count(); ++i)
        out.Add(f.ToTerminalDatabases.Items(i).WriteLine(f));
    out.End("import");

    out.Begin("export");
    for (int i = 0; i < f.FromTerminalDatabases.Count(); ++i)
        out.Add(f.FromTerminalDatabases.Items(i).WriteLine(f));
    out.End("export");

    out.Begin("triggers");
    for (int i = 0; i < f.TriggersCount(); ++i)
        out.Add(f.Triggers(i).Write(f));
    out.End("triggers");

    // An empty line and then the count of all actions come first, counted before skipped actions
    // or empty lines are dropped.
    out.Begin("Action");
    out.Add("");
    out.Add(std::to_string(f.ActionsCount()));
    for (int i = 0; i < f.ActionsCount(); ++i) {
        const TKestrumAction& action = f.Actions(i);
        // Skipped actions, and actions whose Write returns an empty line, produce no line.
        if (action.Skip)
            continue;
        std::string line = action.Write(f);
        if (!line.empty())
            out.Add(std::move(line));
    }
    out.End("Action");

    // Breakpoints are written only with debug info, by action name.
    if (WithDebugInfo) {
        out.Begin("Breakpoints");
        for (int i = 0; i < f.ActionsCount(); ++i)
            if (f.Actions(i).Breakpoint)
                out.Add(std::string_view(f.Actions(i).ActionName()));
        out.End("Breakpoints");
    }
}

// Reserves the exact size, each line plus two for CRLF. Every line, the last included, ends with
// CRLF, and no lines give an empty string.
std::string LinesToText(const std::vector<std::string>& Lines) {
    std::size_t size = 0;
    for (const std::string& line : Lines)
        size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string& line : Lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Joins the lines with LinesToText and writes the whole text at once through WriteFileAtomically.
void SaveLinesToFile(const std::string& Path, const std::vector<std::string>& Lines) {
    WriteFileAtomically(Path, LinesToText(Lines));
}

} // namespace ferro
