/*
 * Tests the item records of action collections. The lookups must match exactly and return the
 * first of duplicates, new items must start with false, zero and empty values, and only some
 * properties are stored for form text. Items and collections must copy their published properties
 * through Assign, which refuses an item of another class.
 */
#include "appmodel/actions/action_items.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

TEST(ActionItems, FindsCompareExactlyAndTakeTheFirst) {
    TKesFields fields;
    // Two fields share the name, so the lookup must return index 0; the lowercase "code" proves
    // that letter case matters.
    fields.Add().DisplayName = "Code";
    TKesField& second = fields.Add();
    second.DisplayName = "Code";
    EXPECT_EQ(fields.FindField("Code"), &fields.Items(0));
    EXPECT_EQ(fields.FindField("code"), nullptr);

    TTriggerProps triggers;
    triggers.Add().Name = "Timer";
    EXPECT_NE(triggers.Find("Timer"), nullptr);
    EXPECT_EQ(triggers.Find("TIMER"), nullptr);

    TPrintTags tags;
    tags.Add().TagName = "Qty";
    TPrintTag& again = tags.Add();
    again.TagName = "Qty";
    EXPECT_EQ(tags.FindTag("Qty"), &tags.Items(0));
    // An empty name matches no tag, since both TagNames are "Qty".
    EXPECT_EQ(tags.FindTag(""), nullptr);
}

TEST(ActionItems, NewItemsStartEmpty) {
    TKesFields fields;
    const TKesField& field = fields.Add();
    EXPECT_FALSE(field.Enabled);
    EXPECT_EQ(field.Size, 0);
    EXPECT_TRUE(field.DisplayName.empty() && field.LocalName.empty() && field.ActionName.empty() &&
                field.CdsId.empty() && field.DataType.empty());
    TSplitFields splits;
    const TSplitField& split = splits.Add();
    EXPECT_FALSE(split.Dec || split.Delete);
    EXPECT_TRUE(split.Name.empty() && split.Separator.empty());

    // The ordinals without a default are always stored; Size only when set.
    auto stored = [](const TPersistent& item) {
        // Collects, in declaration order, the names of the properties that IsStored reports for
        // the item in its current state.
        std::vector<std::string> names;
        for (const PropInfo& p : item.ClassType().Properties())
            if (p.IsStored(item))
                names.push_back(p.Name);
        return names;
    };
    // For a fresh field only the bool Enabled is stored: Size equals its Default(0) and the five
    // strings are empty.
    EXPECT_EQ(stored(field), std::vector<std::string>{"Enabled"});
    EXPECT_EQ(stored(split), (std::vector<std::string>{"Dec", "Delete"}));
    TTriggerProps triggers;
    EXPECT_EQ(stored(triggers.Add()), (std::vector<std::string>{"Activate", "Deactivate"}));
}

// The items copy their published properties, so that the collections of an
// action copy item by item.
TEST(ActionItems, ItemsAndCollectionsCopy) {
    TKesFields fields;
    TKesField& field = fields.Add();
    field.Enabled = true;
    field.DisplayName = "Code";
    field.LocalName = "C";
    field.ActionName = "Scan";
    field.CdsId = "7";
    field.DataType = "int";
    field.Size = 4;
    TKesFields copy;
    // The "old" item shows that Assign replaces the target's items rather than appending to them,
    // since Count is 1 afterwards.
    copy.Add().DisplayName = "old";
    copy.Assign(fields);
    ASSERT_EQ(copy.Count(), 1);
    const TKesField& copied = copy.Items(0);
    // The copied item is a separate object, not the source item.
    EXPECT_NE(&copied, &field);
    EXPECT_TRUE(copied.Enabled);
    EXPECT_EQ(copied.DisplayName + copied.LocalName + copied.ActionName + copied.CdsId +
                  copied.DataType,
              "CodeCScan7int");
    EXPECT_EQ(copied.Size, 4);

    TSplitField split;
    split.Name = "Lot";
    split.Delete = true;
    TSplitField splitCopy;
    splitCopy.Assign(split);
    EXPECT_EQ(splitCopy.Name, "Lot");
    EXPECT_TRUE(splitCopy.Delete);

    TTriggerProp trigger;
    trigger.Name = "Scan";
    trigger.Deactivate = true;
    TTriggerProp triggerCopy;
    triggerCopy.Assign(trigger);
    EXPECT_EQ(triggerCopy.Name, "Scan");
    EXPECT_TRUE(triggerCopy.Deactivate);

    TPrintTag tag;
    tag.TagName = "Qty";
    tag.ActionValue = "Scan.Qty";
    TPrintTag tagCopy;
    tagCopy.Assign(tag);
    EXPECT_EQ(tagCopy.TagName + tagCopy.ActionValue, "QtyScan.Qty");
    // Items of another class are refused.
    EXPECT_THROW(tagCopy.Assign(trigger), EConvertError);
}

} // namespace
} // namespace ferro
