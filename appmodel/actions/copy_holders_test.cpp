/*
 * Tests the comment action and the copy holders through form-file text. A comment action is
 * counted in the Action section but writes no line of its own. The action copy holder writes its
 * held actions with PriorAction and reads them back in order. The collection holders read items
 * from form-file text, copy items on Assign, and write under their own class name.
 */
#include "appmodel/actions/comment_action.h"
#include "appmodel/actions/compare_actions.h"
#include "appmodel/actions/copy_holders.h"
#include "appmodel/actions/logic_test_support.h"
#include "appmodel/actions/search_action.h"
#include "shared/forms/form_text_reader.h"
#include "shared/forms/form_text_writer.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using namespace logictest;

TEST(CommentAction, CountsButWritesNoLine) {
    const Lines onlyComment = {
        "object TKestrumFile",
        "  object TActionsContainer",
        "    object C1: TActionComment",
        "      ActionName = 'Note'",
        "      ActionId = 'Comment 1'",
        "      Description = 'Scanning starts here'",
        "    end",
        "  end",
        "end",
    };
    // The section starts with an empty line and then the action count; the count is 1, yet no
    // action line follows it.
    EXPECT_EQ(ActionSection(Convert(onlyComment)), (Lines{"", "1"}));

    const Lines mixed = {
        "object TKestrumFile",
        "  object TActionsContainer",
        "    object C1: TActionComment",
        "      ActionName = 'Note'",
        "    end",
        "    object S1: TActionSearch",
        "      ActionName = 'Find'",
        "      Skip = True",
        "    end",
        "    object H1: TActionHold",
        "      ActionName = 'Wait'",
        "      ActionId = 'Holde 1'",
        "    end",
        "  end",
        "end",
    };
    // All three actions are counted, but only the hold action's line appears: neither the comment
    // nor the search with Skip = True adds one.
    EXPECT_EQ(ActionSection(Convert(mixed)), (Lines{"", "3", "Wait|Holde 1"}));

    TActionComment comment;
    EXPECT_EQ(comment.GetImageIndex(), 18);
    EXPECT_EQ(comment.BaseName(), "Comment ");
    // The comment overrides Next to give false, where the base action gives true.
    EXPECT_FALSE(comment.Next());
}

TEST(CopyHolders, ActionCopyStreamsItsActionsWithPriorAction) {
    TKestrumCopy copy;
    // InsertComponent keeps the holder's children in insertion order, and the writer emits them in
    // that order.
    auto& first = copy.InsertComponent(std::make_unique<TActionHold>());
    first.SetActionName("Wait");
    first.PriorAction = "Start";
    auto& second = copy.InsertComponent(std::make_unique<TActionCompare>());
    second.SetActionName("Cmp");
    second.PriorAction = "Wait";
    Lines text;
    ComponentToStrings(copy, text);
    // Each action writes PriorAction here because its owner's class name is TKestrumCopy. The
    // object lines carry no names because the components were never named.
    EXPECT_EQ(text, (Lines{
                        "object TKestrumCopy",
                        "  object TActionHold",
                        "    ActionName = 'Wait'",
                        "    PriorAction = 'Start'",
                        "  end",
                        "  object TActionCompare",
                        "    ActionName = 'Cmp'",
                        "    PriorAction = 'Wait'",
                        "  end",
                        "end",
                    }));

    // Read back, the copy holds both actions in order.
    TKestrumCopy again;
    // Any message from the reader fails the test, so a clean read is checked along with the
    // values.
    StringsToComponent(again, text, MakeAppClassRegistry(), [](const std::string& m) {
        ADD_FAILURE() << m;
        return true;
    });
    ASSERT_EQ(again.ComponentCount(), 2);
    // Index 1 is the second child written, the compare action, so reading kept the order.
    auto* compare = dynamic_cast<TActionCompare*>(&again.Components(1));
    ASSERT_NE(compare, nullptr);
    EXPECT_EQ(compare->PriorAction, "Wait");
}

TEST(CopyHolders, CollectionCopiesReadAndAssign) {
    const Lines text = {
        "object TKestrumPrintCopy",
        "  Labels = <",
        "    item",
        "      FileName = 'box.lbl'",
        "      ComPort = 'COM3'",
        "    end",
        "    item",
        "      FileName = 'tag.lbl'",
        "    end>",
        "end",
    };
    TKestrumPrintCopy labels;
    // Any message from the reader fails the test.
    StringsToComponent(labels, text, MakeAppClassRegistry(), [](const std::string& m) {
        ADD_FAILURE() << m;
        return true;
    });
    ASSERT_EQ(labels.Labels.Count(), 2);
    // Only the first item's text sets ComPort, and item 0 keeps it.
    EXPECT_EQ(labels.Labels.Items(0).ComPort, "COM3");

    TKestrumPrintCopy other;
    other.Labels.Add().FileName = "old.lbl";
    // Assign drops the existing old.lbl item and takes copies of both read items, so the count is
    // 2 and not 3.
    other.Labels.Assign(labels.Labels);
    ASSERT_EQ(other.Labels.Count(), 2);
    EXPECT_EQ(other.Labels.Items(1).FileName, "tag.lbl");
    // The items sit at different addresses, so the two holders share no item.
    EXPECT_NE(&other.Labels.Items(0), &labels.Labels.Items(0));

    TKestrumDbCopy databases;
    databases.Databases.Add().StaticValue = "Items";
    TKestrumDbCopy copied;
    copied.Databases.Assign(databases.Databases);
    ASSERT_EQ(copied.Databases.Count(), 1);
    // The copied item gives the same TableName as the StaticValue set on the original.
    EXPECT_EQ(copied.Databases.Items(0).TableName(), "Items");

    TFromTerminalDatabaseCopy from;
    TToTerminalDatabaseCopy to;
    from.Databases.Add();
    to.Databases.Add();
    Lines written;
    // Only the to-terminal holder is written. Its class name heads the text and its Databases
    // collection follows on the next line.
    ComponentToStrings(to, written);
    EXPECT_EQ(written.front(), "object TToTerminalDatabaseCopy");
    EXPECT_EQ(written[1], "  Databases = <");
}

} // namespace
} // namespace ferro
