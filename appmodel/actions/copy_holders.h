#pragma once

// Components that carry a copy of a part of an app (actions, database
// definitions or print labels) as one piece of form-file text, for copying
// that part to another place. Nothing here creates them; they are
// registered so that form-file text holding them can be read.

#include "appmodel/definitions/database_definitions.h"
#include "appmodel/definitions/print_labels.h"
#include "shared/forms/persistent.h"

namespace ferro {

// Holds copied actions as components it owns; form-file text writes each
// of them as its child, in the order they were given to it, and an action
// held here also writes its PriorAction.
class TKestrumCopy : public PublishedClass<TKestrumCopy, TComponent> {
public:
    static ClassDecl Published() { return {"TKestrumCopy", {}}; }
};

// Each of the holders below owns one collection. Assigning it replaces the
// owned items by copies of the given collection's items.

class TKestrumDbCopy : public PublishedClass<TKestrumDbCopy, TComponent> {
public:
    static ClassDecl Published();
    TServerDatabases Databases{this};
};

class TFromTerminalDatabaseCopy : public PublishedClass<TFromTerminalDatabaseCopy, TComponent> {
public:
    static ClassDecl Published();
    TFromTerminalDatabases Databases{this};
};

class TToTerminalDatabaseCopy : public PublishedClass<TToTerminalDatabaseCopy, TComponent> {
public:
    static ClassDecl Published();
    TToTerminalDatabases Databases{this};
};

class TKestrumPrintCopy : public PublishedClass<TKestrumPrintCopy, TComponent> {
public:
    static ClassDecl Published();
    TPrintLabels Labels{this};
};

} // namespace ferro
