/*
 * Builds the list of every action class that form-file text may create: the actions container
 * first, then the screen and save classes, then the logic actions, copy holders and comment
 * action, and last the visible actions. Each group is a local vector appended to the result in
 * turn, so the result keeps this order from first group to last.
 */
#include "appmodel/actions/action_classes.h"

#include "appmodel/actions/comment_action.h"
#include "appmodel/actions/compare_actions.h"
#include "appmodel/actions/copy_holders.h"
#include "appmodel/actions/kestrum_action.h"
#include "appmodel/actions/media_actions.h"
#include "appmodel/actions/operation_action.h"
#include "appmodel/actions/print_actions.h"
#include "appmodel/actions/screen_actions.h"
#include "appmodel/actions/search_action.h"

namespace ferro {

namespace {

// Appends more after the existing entries, so both lists keep their order; duplicate entries are
// not filtered out.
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
        RegisterClass<TKestrumCopy>(),
        RegisterClass<TKestrumDbCopy>(),
        RegisterClass<TFromTerminalDatabaseCopy>(),
        RegisterClass<TToTerminalDatabaseCopy>(),
        RegisterClass<TKestrumPrintCopy>(),
        RegisterClass<TActionSearch>(),
        RegisterClass<TActionTime>(),
        RegisterClass<TActionHold>(),
        RegisterClass<TActionSound>(),
        RegisterClass<TActionOperation>(),
        RegisterClass<TActionCompare>(),
        RegisterClass<TActionPrint>(),
        RegisterClass<TActionSub>(),
        RegisterClass<TActionImage>(),
        RegisterClass<TActionComment>(),
        RegisterClass<TActionDialog>(),
    };
    Append(classes, logicActions);

    // The visible action classes come after every class listed in this function.
    Append(classes, VisibleActionClasses());
    return classes;
}

} // namespace ferro
