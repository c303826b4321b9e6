// Reads a generated form-file app of about 5 MB (StringsToComponent) and
// writes it as sectioned text (SaveToStrings); then reads a generated
// sectioned app of about 5 MB made of the app's own action and trigger
// classes (ReadSectionedText). Prints MB per second for each step and the
// ratio to the goal of 50 MB/s.

#include "app_test_classes.h"
#include "appmodel/actions/operation_action.h"
#include "appmodel/actions/screen_actions.h"
#include "appmodel/actions/search_action.h"
#include "appmodel/actions/visible/input_action.h"
#include "appmodel/actions/visible/text_actions.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/file/sectioned_text_reader.h"
#include "appmodel/triggers/simple_triggers.h"
#include "shared/forms/form_text_reader.h"
#include "shared/forms/form_text_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ferro;
using SteadyClock = std::chrono::steady_clock;

// Each report divides its rate by this goal, so a printed ratio above 1 means faster than 50 MB/s.
constexpr double kGoalMBps = 50.0;

// Adds 2 bytes per line for a CR LF line end. For example, the lines "ab" and "" count as 4 + 2 =
// 6 bytes.
std::size_t Bytes(const std::vector<std::string>& lines) {
    std::size_t total = 0;
    for (const std::string& line : lines)
        total += line.size() + 2;
    return total;
}

// An app with `scale` of each kind of part.
void FillApp(TKestrumFile& file, int scale) {
    // These fields are set once, whatever the scale, so they belong to the fixed lines that main
    // removes by comparing scale 1 with scale 2.
    file.Ferrolink = "http://server.example:8060";
    file.Replacements = {"a=b", "c=d"};
    for (int i = 0; i < scale; ++i) {
        std::string n = std::to_string(i);
        // Odd i go to ToServerDatabases and even i to FromServerDatabases, so scale 5 gives 2 and
        // 3 of them.
        TServerDatabase& server = (i % 2 ? file.ToServerDatabases : file.FromServerDatabases).Add();
        server.StaticValue = "Orders" + n;
        server.DatabaseId = n;
        // True for i = 0, 3, 6 and so on, one unit in three.
        server.IntegrationServer = i % 3 == 0;
        for (int c = 0; c < 6; ++c) {
            TServerDatabaseColumn& column = server.Columns.Add();
            column.FieldName = "Field" + std::to_string(c);
            column.FieldId = "F" + std::to_string(c);
        }
        TToTerminalDatabase& in = file.ToTerminalDatabases.Add();
        in.FileName = "items" + n + ".csv";
        in.Separator = u';';
        in.HasHeader = true;
        for (int c = 0; c < 6; ++c) {
            TToTerminalDatabaseColumn& column = in.Columns.Add();
            column.FieldId = std::to_string(c);
            column.FieldName = "Column " + std::to_string(c);
            column.DataType = "String";
            column.Size = 20 + c;
            column.IsIndex = c == 0;
        }
        TFromTerminalDatabase& out = file.FromTerminalDatabases.Add();
        out.StaticValue = "result" + n;
        out.Extension = "csv";
        out.Separator = u';';
        for (int c = 0; c < 6; ++c) {
            TFromTerminalDatabaseColumn& column = out.Columns.Add();
            column.FieldId = std::to_string(c);
            column.FieldName = "Out " + std::to_string(c);
            column.Size = 10;
        }
        TPrintLabel& label = file.Labels.Add();
        label.FileName = "label" + n + ".lbl";
        label.IP = "192.0.2.10";
        label.Port = 9100;
        label.Variables = {"Code", "Name", "Qty", "Price"};
        TVariable& variable = file.Variables.Add();
        variable.VariableName = "Var" + n;
        variable.Value = "Value with some text " + n;
        variable.Global = i % 2 == 0;
        // Four test actions per unit, named Action<i>_<a>; the unit's trigger below goes to the
        // first of them.
        for (int a = 0; a < 4; ++a) {
            auto action = std::make_unique<test::TTestAction>();
            action->SetActionName("Action" + n + "_" + std::to_string(a));
            action->ActionId = "Test " + n + "_" + std::to_string(a);
            action->Description = "Looks up the scanned code in the item table";
            action->TableName = "Items" + n;
            action->Count = a;
            action->Color = static_cast<TColor>(0x6E007F);
            file.AddAction(std::move(action));
        }
        auto trigger = std::make_unique<test::TTestTrigger>();
        trigger->TriggerName = "Trigger" + n;
        trigger->GotoAction = "Action" + n + "_0";
        trigger->Interval = 300;
        file.AddTrigger(std::move(trigger));
    }
}

// The app of FillApp with actions and triggers of the app's own classes,
// so that every line of the sectioned text finds its class.
void FillSectionedApp(TKestrumFile& file, int scale) {
    // Keeps the databases, labels and variables of FillApp, then drops its test-class actions and
    // triggers, whose lines would find no class when the sectioned text is read.
    FillApp(file, scale);
    // Removes from the last index each time until the count reaches zero.
    while (file.ActionsCount() > 0)
        file.DeleteAction(file.ActionsCount() - 1);
    while (file.TriggersCount() > 0)
        file.DeleteTrigger(file.TriggersCount() - 1);
    for (int i = 0; i < scale; ++i) {
        std::string n = std::to_string(i);
        // Each unit adds five actions of different classes and one timer trigger whose GotoAction
        // is this unit's screen.
        auto screen = std::make_unique<TActionScreen>();
        screen->SetActionName("Screen" + n);
        screen->ActionId = "Newscreen " + n;
        file.AddAction(std::move(screen));
        auto text = std::make_unique<TActionText>();
        text->SetActionName("Title" + n);
        text->ActionId = "Label " + n;
        text->Text = "Scan the code of the item on the shelf";
        file.AddAction(std::move(text));
        auto input = std::make_unique<TActionInput>();
        input->SetActionName("Code" + n);
        input->ActionId = "Barcode Textbox " + n;
        file.AddAction(std::move(input));
        auto search = std::make_unique<TActionSearch>();
        search->SetActionName("Find" + n);
        search->ActionId = "Search " + n;
        search->TableName = "items" + n + ".csv";
        file.AddAction(std::move(search));
        auto operation = std::make_unique<TActionOperation>();
        operation->SetActionName("Sum" + n);
        operation->ActionId = "Mathematical " + n;
        file.AddAction(std::move(operation));
        auto timer = std::make_unique<TTriggerTimer>();
        timer->TriggerName = "Tick" + n;
        timer->GotoAction = "Screen" + n;
        file.AddTrigger(std::move(timer));
    }
}

// Holds the first run, which includes cold caches, and the fastest run. best starts at 1e30 so
// that the first real time replaces it.
struct Timing {
    double first = 0; // the cold run
    double best = 1e30;
};

template <class F>
Timing Time(int runs, F&& step) {
    // Times `runs` calls of step with the steady clock. The first time is kept separately, and
    // every time, the first included, competes for best.
    Timing t;
    for (int i = 0; i < runs; ++i) {
        auto start = SteadyClock::now();
        step();
        double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (i == 0)
            t.first = seconds;
        t.best = std::min(t.best, seconds);
    }
    return t;
}

} // namespace

int main(int argc, char** argv) {
    // Reads the run count from the first argument, with at least 1 run; atoi of a non-number gives
    // 0, which becomes 1. Without an argument there are 5 runs.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<std::string> form;
    {
        // The size of one unit of parts, without the file's fixed lines.
        TKestrumFile one;
        FillApp(one, 1);
        ComponentToStrings(one, form);
        const std::size_t oneUnit = Bytes(form);
        TKestrumFile two;
        FillApp(two, 2);
        ComponentToStrings(two, form);
        // The difference cancels the fixed lines that scale 1 and scale 2 both have.
        const std::size_t perUnit = Bytes(form) - oneUnit;
        // Targets about 5 MiB; for example, perUnit = 10,000 bytes gives 5,242,880 / 10,000 = 524
        // units.
        const int scale = static_cast<int>((std::size_t{5} << 20) / perUnit);
        TKestrumFile big;
        FillApp(big, scale);
        ComponentToStrings(big, form);
    }
    // MB here means 2^20 bytes, as in every rate printed below.
    const double formMB = static_cast<double>(Bytes(form)) / (1 << 20);
    std::printf("form-file app: %.2f MB in %zu lines\n", formMB, form.size());

    const ClassRegistry& registry = test::AppTestRegistry();
    int problems = 0;
    // Each run reads into a new file. The callback returns true on every problem, and problems is
    // summed over all runs, so one faulty line shows up `runs` times.
    Timing read = Time(runs, [&] {
        TKestrumFile file;
        StringsToComponent(file, form, registry, [&](const std::string&) {
            ++problems;
            return true;
        });
    });
    if (problems != 0)
        std::printf("warning: %d reading problems\n", problems);

    // Reads the text once more, outside the timing and without a callback, to have a full file for
    // the write step.
    TKestrumFile file;
    StringsToComponent(file, form, registry);
    std::vector<std::string> sectioned;
    Timing write = Time(runs, [&] {
        // Cleared before each run so that after the loop the vector holds exactly one run's output
        // for the size computation.
        sectioned.clear();
        file.SaveToStrings(sectioned, ".kesxxx", false);
    });
    const double sectionedMB = static_cast<double>(Bytes(sectioned)) / (1 << 20);

    // The rate is mb divided by seconds, and the ratio is that rate divided by kGoalMBps, for both
    // the best and the first run.
    auto report = [](const char* step, double mb, const Timing& t) {
        std::printf("%s: %7.1f MB/s best, %7.1f MB/s first run (%.2f MB); ratio to the goal of "
                    "%.0f MB/s: %.2f best, %.2f first\n",
                    step, mb / t.best, mb / t.first, mb, kGoalMBps, mb / t.best / kGoalMBps,
                    mb / t.first / kGoalMBps);
    };
    report("read form-file text (StringsToComponent)", formMB, read);
    report("write sectioned text (SaveToStrings)    ", sectionedMB, write);

    std::vector<std::string> app;
    {
        TKestrumFile one;
        // A sample of 100 units gives the size per unit. Dividing before multiplying makes the
        // scale a multiple of 100; for example, 200,000 bytes gives 100 × 26 = 2,600 units.
        FillSectionedApp(one, 100);
        one.SaveToStrings(app, ".kesxxx", false);
        const int scale = static_cast<int>(100 * ((std::size_t{5} << 20) / Bytes(app)));
        // Emptied so that only the full-size app is written into it.
        app.clear();
        TKestrumFile big;
        FillSectionedApp(big, scale);
        big.SaveToStrings(app, ".kesxxx", false);
    }
    const double appMB = static_cast<double>(Bytes(app)) / (1 << 20);
    // Counts every action line without a class over all runs.
    int skipped = 0;
    Timing readSectioned = Time(runs, [&] {
        TKestrumFile back;
        ReadSectionedText(back, app, [&](const std::string&) { ++skipped; });
    });
    if (skipped != 0)
        std::printf("warning: %d action lines without a class\n", skipped);
    report("read sectioned text (ReadSectionedText) ", appMB, readSectioned);
    // Warnings only print; the exit status is 0 whatever the counts.
    return 0;
}
