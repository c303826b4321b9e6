/*
 * Tests the base action and the actions container with the test action classes. It checks that
 * deleting an action or destroying a file frees actions, that GetScreen walks back to the nearest
 * earlier screen, and what the base hooks return. It also checks which base properties form-file
 * text writes or refuses, and that each container adopts only its own kind of child.
 * TCountedAction reports its destruction through a counter the test owns. TCopyHolder publishes
 * the class name TKestrumCopy, so the actions it holds write PriorAction.
 */
#include "app_test_classes.h"
#include "appmodel/actions/kestrum_action.h"
#include "shared/forms/form_text_reader.h"
#include "shared/forms/form_text_writer.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace ferro {
namespace {

using test::AppTestRegistry;
using test::TTestAction;
using test::TTestScreen;
using Lines = std::vector<std::string>;

// Counts the destroyed actions.
class TCountedAction : public PublishedClass<TCountedAction, TTestAction> {
public:
    static ClassDecl Published() { return {"TCountedAction", {}}; }
    // Without a counter, destruction goes uncounted.
    explicit TCountedAction(int* destroyed = nullptr) : destroyed_(destroyed) {}
    ~TCountedAction() override {
        if (destroyed_ != nullptr)
            ++*destroyed_;
    }

private:
    int* destroyed_;
};

// A component that holds copied actions, known to actions by its class name.
class TCopyHolder : public PublishedClass<TCopyHolder, TComponent> {
public:
    // WritesPriorAction compares only the owner's class name, so actions owned by this class write
    // PriorAction just as those of the real holder do.
    static ClassDecl Published() { return {"TKestrumCopy", {}}; }
};

// This is a substring match on any line, so the leading spaces in start must match the indentation
// exactly, and a bare property name matches it at any depth.
bool HasLine(const Lines& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(start) != std::string::npos; });
}

TEST(KestrumAction, DeletingFreesTheAction) {
    TKestrumFile file;
    int destroyed = 0;
    for (int i = 0; i < 3; ++i)
        file.AddAction(std::make_unique<TCountedAction>(&destroyed));
    // Deleting index 1 destroys exactly one of the three actions.
    file.DeleteAction(1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(file.ActionsCount(), 2);
    {
        TKestrumFile other;
        other.AddAction(std::make_unique<TCountedAction>(&destroyed));
    }
    // Leaving the block destroys the other file, and with it its one action, which brings the
    // count to 2.
    EXPECT_EQ(destroyed, 2);
}

TEST(KestrumAction, GetScreenWalksBack) {
    TKestrumFile file;
    auto screen = std::make_unique<TTestScreen>();
    // The pointer is taken before the move, because the file then owns the default screen.
    TKestrumAction* defaultScreen = screen.get();
    file.SetDefaultScreen(std::move(screen));
    TKestrumAction& first = file.AddAction(std::make_unique<TTestAction>());
    TKestrumAction& s1 = file.AddAction(std::make_unique<TTestScreen>());
    TKestrumAction& a = file.AddAction(std::make_unique<TTestAction>());
    TKestrumAction& b = file.AddAction(std::make_unique<TTestAction>());
    TKestrumAction& s2 = file.AddAction(std::make_unique<TTestScreen>());
    EXPECT_EQ(first.GetScreen(), defaultScreen);
    // Only a non-screen action lies before s1, so the walk finds nothing and falls back to the
    // default screen.
    EXPECT_EQ(s1.GetScreen(), defaultScreen); // nothing before it
    EXPECT_EQ(a.GetScreen(), &s1);
    EXPECT_EQ(b.GetScreen(), &s1);
    // s2 walks back past b and a to s1, and it never considers itself.
    EXPECT_EQ(s2.GetScreen(), &s1);

    TTestAction loose;
    // With neither a container nor a file, both steps of GetScreen give nothing.
    EXPECT_EQ(loose.GetScreen(), nullptr);
}

TEST(KestrumAction, BaseHooks) {
    TTestAction action;
    action.SetActionName("ScanCode");
    // Letter case is ignored in both the name and the search text.
    EXPECT_TRUE(action.Find("cANc"));
    EXPECT_FALSE(action.Find("scanx"));
    EXPECT_FALSE(action.Find(""));
    EXPECT_FALSE(action.References("ScanCode"));
    EXPECT_TRUE(action.Next());
    EXPECT_FALSE(action.IsMultisearch());
    EXPECT_EQ(action.AdditionalInfo(), "");
    Lines values;
    action.GetValues(values);
    EXPECT_TRUE(values.empty());
}

TEST(KestrumAction, FormTextOfTheBaseProperties) {
    TKestrumFile file;
    TKestrumAction& action = file.AddAction(std::make_unique<TTestAction>());
    action.SetActionName("A");
    action.ActionId = "Test 1";
    action.Description = "note";
    action.Bookmark = 7;
    // The owner here is the file's actions container and not a TKestrumCopy, so this value is not
    // written.
    action.PriorAction = "Z"; // not written for an action of a file
    Lines text;
    ComponentToStrings(file, text);
    EXPECT_TRUE(HasLine(text, "      ActionName = 'A'"));
    EXPECT_TRUE(HasLine(text, "      Bookmark = 7"));
    // Breakpoint and Skip are left at their false defaults, so neither line is written.
    EXPECT_FALSE(HasLine(text, "Breakpoint"));
    EXPECT_FALSE(HasLine(text, "Skip"));
    EXPECT_FALSE(HasLine(text, "PriorAction"));

    // A copy holder's actions carry it.
    TCopyHolder holder;
    TTestAction& copied = holder.InsertComponent(std::make_unique<TTestAction>());
    copied.PriorAction = "Z";
    ComponentToStrings(holder, text);
    // The held action is a direct child of the holder, which is why its property is indented four
    // spaces.
    EXPECT_TRUE(HasLine(text, "    PriorAction = 'Z'"));

    // A bookmark outside 0 to 255 is refused.
    TKestrumFile read;
    Lines messages;
    // 256 does not fit Bookmark's byte, so the reader reports one message and leaves the field at
    // 0.
    StringsToComponent(read,
                       {"object TKestrumFile", "  object TActionsContainer",
                        "    object A: TTestAction", "      Bookmark = 256", "    end", "  end",
                        "end"},
                       AppTestRegistry(), [&](const std::string& m) {
                           messages.push_back(m);
                           return true;
                       });
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(read.Actions(0).Bookmark, 0);
}

TEST(ActionsContainer, TakesActionsOnly) {
    TActionsContainer container;
    // A trigger and a copy holder are both refused with nullptr, and only the action is appended.
    EXPECT_EQ(container.AdoptChild(std::make_unique<test::TTestTrigger>()), nullptr);
    EXPECT_EQ(container.AdoptChild(std::make_unique<TCopyHolder>()), nullptr);
    TComponent* taken = container.AdoptChild(std::make_unique<TTestAction>());
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(container.Count(), 1);
    EXPECT_EQ(container.Actions(0).Container(), &container);
    // Adding a null action throws instead of storing an empty slot.
    EXPECT_THROW(container.Add(nullptr), std::invalid_argument);

    TTriggersContainer triggers;
    // The triggers container mirrors this: it refuses an action and takes a trigger, setting the
    // trigger's container.
    EXPECT_EQ(triggers.AdoptChild(std::make_unique<TTestAction>()), nullptr);
    EXPECT_NE(triggers.AdoptChild(std::make_unique<test::TTestTrigger>()), nullptr);
    EXPECT_EQ(triggers.Triggers(0).Container(), &triggers);
}

} // namespace
} // namespace ferro
