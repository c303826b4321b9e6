#include "appmodel/triggers/trigger_classes.h"

#include "appmodel/triggers/kestrum_trigger.h"

namespace ferro {

std::vector<RegisteredClass> TriggerClasses() {
    return {
        RegisterClass<TTriggersContainer>(),
        // One line per trigger class.
    };
}

} // namespace ferro
