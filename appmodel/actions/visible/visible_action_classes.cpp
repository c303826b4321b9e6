#include "appmodel/actions/action_classes.h"

namespace ferro {

std::vector<RegisteredClass> VisibleActionClasses() {
    return {
        // One line per class.
    };
}

} // namespace ferro
