/*
 * Collects the registrations of the six visible action classes (button, go-to, text, input, output
 * and table) into one list, in that order.
 */
#include "appmodel/actions/action_classes.h"
#include "appmodel/actions/visible/button_actions.h"
#include "appmodel/actions/visible/input_action.h"
#include "appmodel/actions/visible/table_action.h"
#include "appmodel/actions/visible/text_actions.h"

namespace ferro {

std::vector<RegisteredClass> VisibleActionClasses() {
    return {
        // One line per class.
        RegisterClass<TActionButton>(), RegisterClass<TActionGoTo>(),
        RegisterClass<TActionText>(),   RegisterClass<TActionInput>(),
        RegisterClass<TActionOutput>(), RegisterClass<TActionTable>(),
    };
}

} // namespace ferro
