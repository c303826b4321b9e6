#pragma once

// The synchronisation trigger: the terminal synchronises tables, images and
// its database with a server.

#include "appmodel/triggers/kestrum_trigger.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// One terminal table and what the synchronisation does with it.
class TSyncItem : public PublishedClass<TSyncItem, TCollectionItem> {
public:
    static ClassDecl Published();

    std::string TableName;
    bool Sync = false;
    bool Delete = false;
    bool Convert = false;
};

// Assigning copies every item or, when a copy fails, changes nothing.
class TSyncItems : public CollectionOf<TSyncItem> {
public:
    using CollectionOf::CollectionOf;
    // The first item whose TableName equals Name exactly; nullptr when none.
    TSyncItem* Find(std::string_view Name) const;
};

class TTriggerSynchronization : public PublishedClass<TTriggerSynchronization, TKestrumTrigger> {
public:
    static ClassDecl Published();

    TSyncItems Items{this};
    std::string Server;
    bool SyncImages = false;
    bool SyncDb = false;
    std::string SyncScript;
    std::string Params; // may hold several lines
    bool IgnoreErrors = false;
    bool StopOnError = true;
    std::string GoToError; // the action to go to on an error

    // The items as one text: TableName, Sync, Delete and Convert of every
    // item, all joined by ";".
    std::string ItemText() const;

    // Params is flattened: a line break becomes a blank, then " || " becomes
    // " ++ ".
    // There is no separator at the end of the line.
    std::string Write(const TKestrumFile& File) const override;
    // Appends one item per whole group of four entries of the item text;
    // entries left over are ignored. Params stays flattened.
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;

private:
    bool StoresGoToError() const { return !StopOnError; }
};

} // namespace ferro
