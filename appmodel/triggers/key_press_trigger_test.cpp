/*
 * Tests TTriggerKeyPress. It covers the line that Write produces, how Init splits the key text
 * into items, how a shifted group throws after keeping the earlier items, and which names
 * References matches. Describe turns the items into one string, so each case compares a single
 * value.
 */
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"
#include "appmodel/triggers/key_press_trigger.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

// Key name, action and code of every item.
std::string Describe(const TKeyItems& items) {
    std::string out;
    for (int i = 0; i < items.Count(); ++i) {
        const TKeyPressItem& item = items.Items(i);
        // Each item gives "KeyName>GotoAction=KeyCode " with a trailing space, so no items give ""
        // and one item with empty names gives ">=0 ".
        out += item.KeyName + ">" + item.GotoAction + "=" + std::to_string(item.KeyCode) + " ";
    }
    return out;
}

TEST(TriggerKeyPress, KeyTextNumbersThePositions) {
    TKestrumFile file;
    file.Ver3Compatible = false;
    TTriggerKeyPress trigger;
    trigger.TriggerName = "K";
    // With no items the line ends in "$0002" with nothing after it, and the false AutoDeactivate
    // writes as 0.
    EXPECT_EQ(trigger.Write(file), "K|KeyPress|$0001K|$02150|$0002");
    for (const char* name : {"A", "B", "C"})
        trigger.Items.Add().KeyName = name;
    // Deleting A leaves B and C, which the key text then numbers 1 and 2, and B carries the code
    // -5.
    trigger.Items.Delete(0);
    trigger.Items.Items(0).KeyCode = -5;
    trigger.AutoDeactivate = true;
    EXPECT_EQ(trigger.Write(file), "K|KeyPress|$0001K|$02151|$00021;B;;-5;2;C;;0");
}

TEST(TriggerKeyPress, KeyTextsReadInWholeGroupsOfFour) {
    TKestrumFile file;
    const struct {
        const char* text;
        const char* items;
    } cases[] = {
        {"1;F1;A1;112;2;ESC;A2;27", "F1>A1=112 ESC>A2=27 "},
        {"", ""},
        {"1;F1;A1", ""},
        {"1;F1;A1;112;2;ESC;A2", "F1>A1=112 "},              // 7 entries: one item
        {"9;F1;A1;112;9;F2;A2;113", "F1>A1=112 F2>A2=113 "}, // numbers are not read
        {"1;;;0", ">=0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TTriggerKeyPress trigger;
        // After the name and kind come the fields; "$02151" sets AutoDeactivate in every case, and
        // the key text follows "$0002" directly.
        trigger.Init(file, {"K", "KeyPress", "$02151", std::string("$0002") + c.text});
        EXPECT_TRUE(trigger.AutoDeactivate);
        EXPECT_EQ(Describe(trigger.Items), c.items);
    }
}

// A ";" inside a name shifts the groups; the key code read then is no
// number and the read fails, keeping the items before it.
TEST(TriggerKeyPress, ShiftedGroupFailsAfterTheGoodItems) {
    TKestrumFile file;
    TTriggerKeyPress trigger;
    try {
        // The split gives nine entries. The second group is 2, F, 2, A2, so StrToInt gets "A2" and
        // throws after F1 was added; 113 is never reached.
        trigger.Init(file, {"K", "KeyPress", "$00021;F1;A1;112;2;F;2;A2;113"});
        FAIL() << "a shifted group reads";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'A2' is not a valid integer value");
    }
    EXPECT_EQ(Describe(trigger.Items), "F1>A1=112 ");
}

TEST(TriggerKeyPress, ReferencesAnyItemsAction) {
    TTriggerKeyPress trigger;
    EXPECT_FALSE(trigger.References("A1"));
    trigger.Items.Add().GotoAction = "A1";
    trigger.Items.Add().GotoAction = "Menu.Total";
    EXPECT_TRUE(trigger.References("A1"));
    EXPECT_TRUE(trigger.References("Menu"));
    // Matching is case-sensitive, and a name matches the part before a dot ("Menu" in
    // "Menu.Total") but not the part after it.
    EXPECT_FALSE(trigger.References("a1"));
    EXPECT_FALSE(trigger.References("Total"));
}

} // namespace
} // namespace ferro
