#include "appmodel/actions/action_classes.h"

#include "appmodel/actions/kestrum_action.h"
#include "appmodel/actions/screen_actions.h"

namespace ferro {

namespace {

void Append(std::vector<RegisteredClass>& classes, const std::vector<RegisteredClass>& more) {
    classes.insert(classes.end(), more.begin(), more.end());
}

} // namespace

std::vector<RegisteredClass> ActionClasses() {
    std::vector<RegisteredClass> classes = {
        RegisterClass<TActionsContainer>(),
    };

    const std::vector<RegisteredClass> screenActions = {
        // Screens and saving, one line per class.
        RegisterClass<TActionScreen>(),
        RegisterClass<TActionSave>(),
    };
    Append(classes, screenActions);

    const std::vector<RegisteredClass> logicActions = {
        // Logic actions, copy holders and the comment action, one line per
        // class.
    };
    Append(classes, logicActions);

    Append(classes, VisibleActionClasses());
    return classes;
}

} // namespace ferro
