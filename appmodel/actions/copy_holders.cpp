/*
 * Publishes each collection copy holder's class under its own class name with its one collection
 * property, so that form-file text can write the holder's collection and read it back.
 */
#include "appmodel/actions/copy_holders.h"

namespace ferro {

ClassDecl TKestrumDbCopy::Published() {
    return {"TKestrumDbCopy", {Prop("Databases", &TKestrumDbCopy::Databases)}};
}

ClassDecl TFromTerminalDatabaseCopy::Published() {
    return {"TFromTerminalDatabaseCopy",
            {Prop("Databases", &TFromTerminalDatabaseCopy::Databases)}};
}

ClassDecl TToTerminalDatabaseCopy::Published() {
    return {"TToTerminalDatabaseCopy", {Prop("Databases", &TToTerminalDatabaseCopy::Databases)}};
}

ClassDecl TKestrumPrintCopy::Published() {
    return {"TKestrumPrintCopy", {Prop("Labels", &TKestrumPrintCopy::Labels)}};
}

} // namespace ferro
