/*
 * Tests the synchronisation trigger: the line a new trigger writes, how Params is flattened and
 * read back, and how the item text splits into groups of four. It also checks that the error
 * fields survive a write and read, which properties form text stores, Find's exact matching, and
 * how item collections copy. Describe renders each item as name:flags using s, d and c, followed
 * by a blank, so one comparison shows both the flags and the order.
 */
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"
#include "appmodel/triggers/key_press_trigger.h"
#include "appmodel/triggers/sync_trigger.h"
#include "shared/forms/form_text_writer.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;

bool Mentions(const Lines& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

void AddItem(TTriggerSynchronization& trigger, const std::string& table, bool sync, bool del,
             bool convert) {
    TSyncItem& item = trigger.Items.Add();
    item.TableName = table;
    item.Sync = sync;
    item.Delete = del;
    item.Convert = convert;
}

// The table names of the items, with their flags.
std::string Describe(const TSyncItems& items) {
    std::string out;
    for (int i = 0; i < items.Count(); ++i) {
        const TSyncItem& item = items.Items(i);
        out += item.TableName + ":" + (item.Sync ? "s" : "") + (item.Delete ? "d" : "") +
               (item.Convert ? "c" : "") + " ";
    }
    return out;
}

TEST(TriggerSynchronization, NewTriggerLine) {
    TKestrumFile file;
    TTriggerSynchronization trigger;
    trigger.TriggerName = "Y";
    // The defaults give StopOnError as 1 and every other flag as 0. The line stops at the Params
    // field with no closing "|".
    EXPECT_EQ(trigger.Write(file), "Y|Synchronization|Input data|Output data|$0001Y|$0002|$0156|"
                                   "$01570|$02620|$0260|$02170|$02531|$0078|$0261");
    trigger.StopOnError = false;
    EXPECT_NE(trigger.Write(file).find("|$02530|"), std::string::npos);
}

TEST(TriggerSynchronization, ParamsAreFlattened) {
    TKestrumFile file;
    file.Ver3Compatible = false;
    // The line break is replaced before the bars, so in "x\r\n|| y" the break becomes the blank
    // that completes " || ". Matches do not overlap: in "a || || b" the first " || " uses the
    // blank the second one needed, so the second "||" stays.
    const struct {
        const char* params;
        const char* written;
    } cases[] = {
        {"a\r\nb", "a b"},
        {"x || y", "x ++ y"},
        {"x\r\n|| y", "x ++ y"}, // the line break first, then the bars
        {"a || || b", "a ++ || b"},
        {"a||b\nc\r", "a||b c "}, // a lone LF or CR ends a line too
        {"x\n|| y\r|| z", "x ++ y ++ z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        TTriggerSynchronization trigger;
        trigger.Params = c.params;
        const std::string line = trigger.Write(file);
        // Only the text after the last "$0261" is compared, because Params ends the line.
        EXPECT_EQ(line.substr(line.rfind("$0261")), std::string("$0261") + c.written);
        // Read back, the flattened text stays.
        TTriggerSynchronization read;
        // Init does not undo the flattening, so the text keeps its "++" and blanks.
        read.Init(file, {"Y", "Synchronization", std::string("$0261") + c.written});
        EXPECT_EQ(read.Params, c.written);
    }
}

TEST(TriggerSynchronization, ItemTextsReadInWholeGroupsOfFour) {
    TKestrumFile file;
    // Traced: "A;B;1;0;1;0" splits into six entries, and the first group is A, B, 1, 0. So Sync
    // reads "B" as false, Delete is true and Convert is false, and the last two entries are left
    // over. "T1;1;0;1;;;;" gives eight entries, and the second group is an empty name with no
    // flags set.
    const struct {
        const char* text;
        const char* items;
    } cases[] = {
        {"T1;1;0;1;T2;0;1;0", "T1:sc T2:d "},
        {"", ""},
        {"T1", ""},
        {"T1;1;1", ""},
        {"T1;1;1;1;T2;1;1", "T1:sdc "}, // leftover entries are ignored
        {"T1;1;0;1;;;;", "T1:sc : "},   // empty entries count
        {"T;1;x;0;1", "T:s "},          // only "1" is true
        {"A;B;1;0;1;0", "A:d "},        // a ";" in a name shifts the groups
        {"\"A;B\";1;0;1", "A;B:sc "},   // unless the name is quoted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TTriggerSynchronization trigger;
        trigger.Init(file, {"Y", "Synchronization", std::string("$0002") + c.text});
        EXPECT_EQ(Describe(trigger.Items), c.items);
    }
}

// The line carries the error handling, and reading it back keeps it, so a
// load and save changes nothing.
TEST(TriggerSynchronization, InitReadsTheErrorHandling) {
    TKestrumFile file;
    TTriggerSynchronization written;
    written.TriggerName = "Y";
    AddItem(written, "Stock", true, false, true);
    written.Server = "srv";
    written.SyncImages = true;
    written.SyncDb = true;
    written.SyncScript = "s.php";
    written.Params = "p";
    written.IgnoreErrors = true;
    written.StopOnError = false;
    written.GoToError = "Failed";
    const std::string line = written.Write(file);
    TTriggerSynchronization read;
    read.TriggerName = "Y";
    // The written line is split into fields and read into a fresh trigger, whose own line must
    // match byte for byte.
    read.Init(file, SplitFields(line));
    EXPECT_TRUE(read.IgnoreErrors);
    EXPECT_FALSE(read.StopOnError);
    EXPECT_EQ(read.GoToError, "Failed");
    EXPECT_EQ(read.Write(file), line);

    // Absent fields give the defaults of a new trigger.
    read.Init(file, {"Y", "Synchronization"});
    EXPECT_FALSE(read.IgnoreErrors);
    EXPECT_TRUE(read.StopOnError);
    EXPECT_EQ(read.GoToError, "");
}

TEST(TriggerSynchronization, FormTextStoringRules) {
    TKestrumFile file;
    auto& trigger = static_cast<TTriggerSynchronization&>(
        file.AddTrigger(std::make_unique<TTriggerSynchronization>()));
    trigger.GoToError = "Failed";
    Lines text;
    ComponentToStrings(file, text);
    // An empty collection still writes as "<>", and the two sync flags appear at false.
    // IgnoreErrors and StopOnError are left out while at their declared defaults.
    EXPECT_TRUE(Mentions(text, "Items = <>"));
    EXPECT_TRUE(Mentions(text, "SyncImages = False"));
    EXPECT_TRUE(Mentions(text, "SyncDb = False"));
    EXPECT_FALSE(Mentions(text, "IgnoreErrors"));
    EXPECT_FALSE(Mentions(text, "StopOnError"));
    EXPECT_FALSE(Mentions(text, "GoToError")); // only while StopOnError is False

    // Moving both fields off their defaults brings all three error properties into the text,
    // GoToError included.
    trigger.StopOnError = false;
    trigger.IgnoreErrors = true;
    ComponentToStrings(file, text);
    EXPECT_TRUE(Mentions(text, "IgnoreErrors = True"));
    EXPECT_TRUE(Mentions(text, "StopOnError = False"));
    EXPECT_TRUE(Mentions(text, "GoToError = 'Failed'"));
}

TEST(TriggerSynchronization, FindComparesExactly) {
    TTriggerSynchronization trigger;
    AddItem(trigger, "Stock", true, false, false);
    AddItem(trigger, "stock", false, true, false);
    AddItem(trigger, "Stock", false, false, true);
    // The third item has the same name as the first but is never returned. Case counts, and an
    // empty name matches nothing.
    EXPECT_EQ(trigger.Items.Find("Stock"), &trigger.Items.Items(0));
    EXPECT_EQ(trigger.Items.Find("stock"), &trigger.Items.Items(1));
    EXPECT_EQ(trigger.Items.Find("STOCK"), nullptr);
    EXPECT_EQ(trigger.Items.Find(""), nullptr);
}

// Assigning the items copies all of them or, when a copy fails, changes
// nothing.
TEST(TriggerItems, AssignmentCopiesAllOrNothing) {
    TTriggerSynchronization source;
    AddItem(source, "A", true, false, true);
    AddItem(source, "B", false, true, false);
    TTriggerSynchronization target;
    AddItem(target, "Old", true, true, true);
    // Assign replaces the target's items, so "Old" is gone.
    target.Items.Assign(source.Items);
    EXPECT_EQ(Describe(target.Items), "A:sc B:d ");
    source.Items.Items(0).TableName = "changed";
    EXPECT_EQ(target.Items.Items(0).TableName, "A"); // a copy, not a share

    // Item Assign copies the fields of the source item, including its name, which has since
    // changed.
    target.Items.Items(1).Assign(source.Items.Items(0));
    EXPECT_EQ(Describe(target.Items), "A:sc changed:sc ");

    TTriggerKeyPress keys;
    keys.Items.Add().KeyName = "F1";
    // A collection of another item type throws, and the target keeps both of its items.
    EXPECT_THROW(target.Items.Assign(keys.Items), EConvertError);
    EXPECT_EQ(Describe(target.Items), "A:sc changed:sc ");
    try {
        target.Items.Items(0).Assign(keys.Items.Items(0));
        FAIL() << "a key item copies into a sync item";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TKeyPressItem to a TSyncItem");
    }

    TTriggerKeyPress copy;
    copy.Items.Add();
    keys.Items.Items(0).GotoAction = "A1";
    keys.Items.Items(0).KeyCode = 112;
    // The one default item in copy is replaced by a copy of the key item, with all three fields.
    copy.Items.Assign(keys.Items);
    ASSERT_EQ(copy.Items.Count(), 1);
    EXPECT_EQ(copy.Items.Items(0).KeyName, "F1");
    EXPECT_EQ(copy.Items.Items(0).GotoAction, "A1");
    EXPECT_EQ(copy.Items.Items(0).KeyCode, 112);
    // Copying the other way fails as well and leaves copy's count at 1.
    EXPECT_THROW(copy.Items.Assign(target.Items), EConvertError);
    EXPECT_EQ(copy.Items.Count(), 1);
}

} // namespace
} // namespace ferro
