/*
 * Holds a list of tables for the synchronisation trigger, each with three flags, and turns the
 * trigger into one line and back. Write joins the items into one semicolon list through ItemText,
 * then appends the server, script and error fields. Init reads the same keys and rebuilds items
 * from each group of four list entries. In form text, IgnoreErrors and StopOnError carry defaults,
 * and GoToError is stored only while StopOnError is false.
 */
#include "appmodel/triggers/sync_trigger.h"

#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"

namespace ferro {

ClassDecl TSyncItem::Published() {
    return {"TSyncItem",
            {
                Prop("TableName", &TSyncItem::TableName),
                Prop("Sync", &TSyncItem::Sync),
                Prop("Delete", &TSyncItem::Delete),
                Prop("Convert", &TSyncItem::Convert),
            }};
}

// A linear scan with a case-sensitive comparison. When names repeat, the later items are never
// returned.
TSyncItem* TSyncItems::Find(std::string_view Name) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i).TableName == Name)
            return &Items(i);
    return nullptr;
}

ClassDecl TTriggerSynchronization::Published() {
    using T = TTriggerSynchronization;
    return {"TTriggerSynchronization",
            {
                Prop("Items", &T::Items),
                Prop("Server", &T::Server),
                Prop("SyncImages", &T::SyncImages),
                Prop("SyncDb", &T::SyncDb),
                Prop("SyncScript", &T::SyncScript),
                Prop("Params", &T::Params),
                Prop("IgnoreErrors", &T::IgnoreErrors, Default(false)),
                Prop("StopOnError", &T::StopOnError, Default(true)),
                Prop("GoToError", &T::GoToError, StoredIf(&T::StoresGoToError)),
            }};
}

std::string TTriggerSynchronization::ItemText() const {
    std::string text;
    for (int i = 0; i < Items.Count(); ++i) {
        const TSyncItem& item = Items.Items(i);
        if (i > 0)
            text += ';';
        text += item.TableName;
        // Each flag becomes its BoolToText text after a ";", so every item gives four entries.
        // Init reads a flag as true only when its entry is "1".
        for (bool flag : {item.Sync, item.Delete, item.Convert}) {
            text += ';';
            text += BoolToText(flag);
        }
    }
    return text;
}

std::string TTriggerSynchronization::Write(const TKestrumFile& File) const {
    std::string line = LineStart(File, "Synchronization", true);
    AddField(line, WriteString("$0002", ItemText()));
    AddField(line, WriteString("$0156", Server));
    AddField(line, WriteBool("$0157", SyncImages));
    AddField(line, WriteBool("$0262", SyncDb));
    AddField(line, WriteString("$0260", SyncScript));
    AddField(line, WriteBool("$0217", IgnoreErrors));
    AddField(line, WriteBool("$0253", StopOnError));
    AddField(line, WriteString("$0078", GoToError));
    // Params comes last and is added by plain concatenation rather than AddField, so nothing
    // follows it.
    line += WriteString("$0261", ScriptToLine(Params));
    return line;
}

void TTriggerSynchronization::Init(const TKestrumFile&,
                                   const std::vector<std::string>& Properties) {
    Server = AsString("$0156", Properties);
    SyncImages = AsBoolean("$0157", Properties, false);
    SyncDb = AsBoolean("$0262", Properties, false);
    SyncScript = AsString("$0260", Properties);
    Params = AsString("$0261", Properties);
    // The error handling travels in the line too; a load and save must not
    // change it.
    IgnoreErrors = AsBoolean("$0217", Properties, false);
    StopOnError = AsBoolean("$0253", Properties, true);
    GoToError = AsString("$0078", Properties);
    const std::vector<std::string> entries = GetList(AsString("$0002", Properties), ';');
    // k + 4 <= size cannot underflow the way size - 4 would on an empty list. With 7 entries only
    // k = 0 passes, which gives one item and drops the last three. New items are appended after
    // any already present.
    for (std::size_t k = 0; k + 4 <= entries.size(); k += 4) {
        TSyncItem& item = Items.Add();
        item.TableName = entries[k];
        item.Sync = entries[k + 1] == "1";
        item.Delete = entries[k + 2] == "1";
        item.Convert = entries[k + 3] == "1";
    }
}

} // namespace ferro
