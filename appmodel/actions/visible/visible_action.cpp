/*
 * Implements the shared behaviour of visible actions. It publishes the geometry and transparency
 * properties, scales the geometry with an overflow check, and fills a new control from the app
 * file's defaults. It also writes and reads the geometry, aspect, anchor, text-name and alignment
 * codes of a stored line.
 */
#include "appmodel/actions/visible/visible_action.h"

#include "appmodel/definitions/app_variables.h"
#include "appmodel/text/field_codec.h"

#include <cmath>
#include <limits>

namespace ferro {

ClassDecl TKestrumVisibleAction::Published() {
    using A = TKestrumVisibleAction;
    return {"TKestrumVisibleAction",
            {
                Prop("Left", &A::Left, &A::SetLeft),
                Prop("Top", &A::Top, &A::SetTop),
                Prop("Width", &A::Width, &A::SetWidth),
                Prop("Height", &A::Height, &A::SetHeight),
                Prop("Transparent", &A::Transparent, &A::SetTransparent),
            }};
}

void TKestrumVisibleAction::SetTransparent(bool Value) {
    // Returning on an equal value limits InvalidateVisibleControl to real changes; setting true,
    // true, then false redraws twice.
    if (Value == transparent_)
        return;
    transparent_ = Value;
    InvalidateVisibleControl();
}

std::int32_t TKestrumVisibleAction::Scale(std::int32_t Value, double Factor) {
    // The default rounding mode takes halves to the even neighbour.
    const double product = std::nearbyint(static_cast<double>(Value) * Factor);
    // Written as a negated in-range test so that NaN, which fails every comparison, is rejected
    // along with infinity; 2 times 1e10 gives 2e10, past the maximum of 2147483647.
    if (!(product >= std::numeric_limits<std::int32_t>::min() &&
          product <= std::numeric_limits<std::int32_t>::max()))
        throw ERangeError("Resize: " + std::to_string(Value) + " times " + std::to_string(Factor) +
                          " is out of the integer range");
    return static_cast<std::int32_t>(product);
}

void TKestrumVisibleAction::Resize(double FactX, double FactY) {
    // All four products are computed as arguments before SetBounds runs, so a throw from any Scale
    // leaves the bounds unchanged; Left 3 with FactX 1.5 becomes nearbyint(4.5) = 4.
    SetBounds(Scale(left_, FactX), Scale(top_, FactY), Scale(width_, FactX), Scale(height_, FactY));
}

void TKestrumVisibleAction::SetBounds(std::int32_t Left, std::int32_t Top, std::int32_t Width,
                                      std::int32_t Height) {
    SetLeft(Left);
    SetTop(Top);
    SetWidth(Width);
    SetHeight(Height);
}

void TKestrumVisibleAction::ApplyControlDefaults(const TControlDefaults& Defaults,
                                                 TAlignment& Alignment, std::int32_t& TextSize,
                                                 TColor& Color, TColor& TextColor, bool& TextBold) {
    // The defaults' RoundCorners is not applied here, so a new control keeps its own; the other
    // values go through the references into the subclass's fields.
    SetWidth(Defaults.Width);
    SetHeight(Defaults.Height);
    SetTextName(Defaults.TextName);
    Alignment = Defaults.Alignment;
    TextSize = Defaults.TextSize;
    Color = Defaults.Color;
    TextColor = Defaults.TextColor;
    TextBold = Defaults.TextBold;
    // Goes through SetTransparent, so a default that differs from the current value triggers a
    // redraw.
    SetTransparent(Defaults.Transparent);
}

std::string TKestrumVisibleAction::GeometryFields() const {
    // For Left 0, Top 0, Width 240 and Height 25 this gives $00010|$00020|$000325|$0004240|.
    return WriteInteger("$0001", left_) + kFieldSeparator + WriteInteger("$0002", top_) +
           kFieldSeparator + WriteInteger("$0003", height_) + kFieldSeparator +
           WriteInteger("$0004", width_) + kFieldSeparator;
}

void TKestrumVisibleAction::InitGeometry(const std::vector<std::string>& Properties) {
    SetLeft(AsInteger("$0001", Properties, -1));
    SetTop(AsInteger("$0002", Properties, -1));
    SetWidth(AsInteger("$0004", Properties, -1));
    SetHeight(AsInteger("$0003", Properties, -1));
}

void TKestrumVisibleAction::InitAspectAndAnchor(const std::vector<std::string>& Properties) {
    KeepAspect = AsBoolean("$0187", Properties, false);
    Anchor = AsEnumOf("$0188", Properties, TAnchor::anCenter);
}

void TKestrumVisibleAction::SetTextName(const std::string& Value) {
    // Every other value, "default" and the empty string included, is kept as given.
    textName_ = Value == "Default" ? std::string() : Value;
}

TAlignment AlignmentField(const std::vector<std::string>& Properties, TAlignment Fallback) {
    // A code of 3 is outside 0 to 2 and gives Fallback, and a missing code reads as -1, which
    // falls back as well.
    return IntToAlignment(AsInteger("$0080", Properties, -1), Fallback);
}

std::string TranslationEntry(const TKestrumAction& Action, std::string_view Text) {
    const TKestrumAction* screen = Action.GetScreen();
    // A null screen and a screen without a name both give an empty first field, as in
    // "|Title|Title".
    std::string entry = screen == nullptr ? std::string() : screen->ActionName();
    entry += kFieldSeparator;
    entry += Action.ActionName();
    entry += kFieldSeparator;
    entry += Text;
    return entry;
}

} // namespace ferro
