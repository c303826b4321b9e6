/*
 * Builds the list of RegisteredClass entries for the trigger classes by calling RegisterClass once
 * per type, with TTriggersContainer first and then each trigger class.
 */
#include "appmodel/triggers/trigger_classes.h"

#include "appmodel/triggers/kestrum_trigger.h"
#include "appmodel/triggers/key_press_trigger.h"
#include "appmodel/triggers/rfid_triggers.h"
#include "appmodel/triggers/simple_triggers.h"
#include "appmodel/triggers/sync_trigger.h"

namespace ferro {

// Each call returns a new vector. Its entries keep the order written below, the container first
// and TTriggerUnknown last.
std::vector<RegisteredClass> TriggerClasses() {
    return {
        RegisterClass<TTriggersContainer>(),
        // One line per trigger class.
        RegisterClass<TTriggerClearScreen>(),
        RegisterClass<TTriggerNetworkDetection>(),
        RegisterClass<TTriggerSynchronization>(),
        RegisterClass<TTriggerTimer>(),
        RegisterClass<TTriggerServerMessage>(),
        RegisterClass<TTriggerKeyPress>(),
        RegisterClass<TTriggerFocusTable>(),
        RegisterClass<TTriggerRFIDReader>(),
        RegisterClass<TTriggerRFIDWriter>(),
        RegisterClass<TTriggerRFIDLocator>(),
        RegisterClass<TTriggerScan>(),
        RegisterClass<TTriggerComPort>(),
        RegisterClass<TTriggerUsbSync>(),
        RegisterClass<TTriggerCheckVersion>(),
        RegisterClass<TTriggerUnknown>(),
    };
}

} // namespace ferro
