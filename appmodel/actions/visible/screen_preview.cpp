/*
 * Keeps panel and screen pointing at each other consistently: a panel's destructor clears the
 * screen's back pointer only when it still names this panel. SetScreen unlinks the old screen and
 * any earlier panel of the new screen before linking and repainting.
 */
#include "appmodel/actions/visible/screen_preview.h"

#include "appmodel/actions/screen_actions.h"

namespace ferro {

TKestrumScreen::~TKestrumScreen() {
    if (screen_ != nullptr && screen_->visibleScreen_ == this)
        screen_->visibleScreen_ = nullptr;
}

void TKestrumScreen::SetScreen(TActionScreen* Value) {
    if (screen_ != nullptr && screen_ != Value && screen_->visibleScreen_ == this)
        screen_->visibleScreen_ = nullptr;
    screen_ = Value;
    if (Value != nullptr) {
        TKestrumScreen* previous = Value->visibleScreen_;
        if (previous != nullptr && previous != this)
            previous->screen_ = nullptr;
        Value->visibleScreen_ = this;
    }
    Invalidate();
}

} // namespace ferro
