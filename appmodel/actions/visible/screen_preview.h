#pragma once

// The panel on which the design tool previews one screen action. Drawing
// belongs to the design tool; the app model keeps the panel's link to its
// screen and its repaint hook.

#include "shared/forms/colors.h"

namespace ferro {

class TActionScreen;

// Panel and screen point at each other while linked; freeing either side
// unlinks the other, so a repaint never reaches a freed panel.
class TKestrumScreen {
public:
    // A dark grey panel that takes neither its parent's background nor its
    // parent's colour.
    TKestrumScreen() = default;
    virtual ~TKestrumScreen();
    TKestrumScreen(const TKestrumScreen&) = delete;
    TKestrumScreen& operator=(const TKestrumScreen&) = delete;

    TActionScreen* Screen() const { return screen_; }
    // Shows Value (nullptr: no screen). The screen shown before forgets the
    // panel, a panel that showed Value before forgets Value, and the panel
    // is asked to repaint.
    void SetScreen(TActionScreen* Value);

    // The repaint hook; the design tool draws here. Does nothing by default.
    virtual void Invalidate() {}

    TColor Color = static_cast<TColor>(0x111111);
    bool ParentBackground = false;
    bool ParentColor = false;

private:
    friend class TActionScreen;
    TActionScreen* screen_ = nullptr;
};

} // namespace ferro
