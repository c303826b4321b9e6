/*
 * Links TTriggerKeyPress and its items to their published property lists and to one line of
 * trigger fields. Write puts AutoDeactivate into $0215 and KeyText into $0002. Init splits $0002
 * on ";" back into items, four entries at a time. References scans each item's GotoAction.
 */
#include "appmodel/triggers/key_press_trigger.h"

#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"

namespace ferro {

ClassDecl TKeyPressItem::Published() {
    return {"TKeyPressItem",
            {
                Prop("KeyName", &TKeyPressItem::KeyName),
                Prop("GotoAction", &TKeyPressItem::GotoAction),
                Prop("KeyCode", &TKeyPressItem::KeyCode),
            }};
}

ClassDecl TTriggerKeyPress::Published() {
    return {"TTriggerKeyPress",
            {
                Prop("Items", &TTriggerKeyPress::Items),
                Prop("AutoDeactivate", &TTriggerKeyPress::AutoDeactivate),
            }};
}

std::string TTriggerKeyPress::KeyText() const {
    std::string text;
    for (int i = 0; i < Items.Count(); ++i) {
        const TKeyPressItem& item = Items.Items(i);
        if (i > 0)
            text += ';';
        // Positions count from 1 and come from the index, so they are renumbered after a delete;
        // Init skips this entry, and it only keeps the groups four wide.
        text += std::to_string(i + 1);
        text += ';';
        text += item.KeyName;
        text += ';';
        text += item.GotoAction;
        text += ';';
        text += std::to_string(item.KeyCode);
    }
    return text;
}

std::string TTriggerKeyPress::Write(const TKestrumFile& File) const {
    std::string line = LineStart(File, "KeyPress", true);
    AddField(line, WriteBool("$0215", AutoDeactivate));
    // This is appended with +=, not AddField, so the key text closes the line; with no items the
    // line ends in a bare "$0002".
    line += WriteString("$0002", KeyText());
    return line;
}

void TTriggerKeyPress::Init(const TKestrumFile&, const std::vector<std::string>& Properties) {
    AutoDeactivate = AsBoolean("$0215", Properties, false);
    const std::vector<std::string> entries = GetList(AsString("$0002", Properties), ';');
    // The test is k + 4 <= size rather than k <= size - 4, because the unsigned size minus 4 would
    // wrap below four entries. With 7 entries, k = 0 reads one item and k = 4 stops because 8 > 7.
    for (std::size_t k = 0; k + 4 <= entries.size(); k += 4) {
        // The code is read first, so that a bad one adds no half-read item.
        const std::int32_t code = StrToInt(entries[k + 3]);
        // Items are added to what Items already holds; nothing here clears it first.
        TKeyPressItem& item = Items.Add();
        item.KeyName = entries[k + 1];
        item.GotoAction = entries[k + 2];
        item.KeyCode = code;
    }
}

// The first item whose GotoAction RefersTo Name ends the scan; with no items the result is false.
bool TTriggerKeyPress::References(std::string_view Name) const {
    for (int i = 0; i < Items.Count(); ++i)
        if (RefersTo(Name, Items.Items(i).GotoAction))
            return true;
    return false;
}

} // namespace ferro
