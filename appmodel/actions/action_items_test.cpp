#include "appmodel/actions/action_items.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

TEST(ActionItems, FindsCompareExactlyAndTakeTheFirst) {
    TKesFields fields;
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
        std::vector<std::string> names;
        for (const PropInfo& p : item.ClassType().Properties())
            if (p.IsStored(item))
                names.push_back(p.Name);
        return names;
    };
    EXPECT_EQ(stored(field), std::vector<std::string>{"Enabled"});
    EXPECT_EQ(stored(split), (std::vector<std::string>{"Dec", "Delete"}));
    TTriggerProps triggers;
    EXPECT_EQ(stored(triggers.Add()), (std::vector<std::string>{"Activate", "Deactivate"}));
}

} // namespace
} // namespace ferro
