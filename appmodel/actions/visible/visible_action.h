#pragma once

// The base of every action that puts a control on the terminal's screen:
// the control's place and size, its transparency, keep-aspect and anchor,
// and the rules that all visible lines share (the geometry fields, the text
// name, the alignment fallback, scaling).

#include "appmodel/actions/kestrum_action.h"
#include "appmodel/text/app_routines.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// The point of the screen to which a control is tied. The names are the
// ones that stored files carry, spelling included.
enum class TAnchor : std::uint8_t {
    anCenter,
    anTopLeft,
    anLeft,
    anBottomLeft,
    anTop,
    anBottom,
    anTopRight,
    anRight,
    anBiottomRight,
};
inline constexpr std::string_view kAnchorNames[] = {
    "anCenter", "anTopLeft",  "anLeft",  "anBottomLeft",   "anTop",
    "anBottom", "anTopRight", "anRight", "anBiottomRight",
};
constexpr std::span<const std::string_view> EnumNames(TAnchor) {
    return kAnchorNames;
}

// A product of Resize that no 32-bit integer holds.
class ERangeError : public std::range_error {
public:
    using std::range_error::range_error;
};

class TControlDefaults;

// Positions and sizes are pixels of the terminal screen that the app file
// describes. Never instantiated itself.
class TKestrumVisibleAction : public PublishedClass<TKestrumVisibleAction, TKestrumAction> {
public:
    static ClassDecl Published();

    std::int32_t Left() const { return left_; }
    void SetLeft(std::int32_t Value) { left_ = Value; }
    std::int32_t Top() const { return top_; }
    void SetTop(std::int32_t Value) { top_ = Value; }
    std::int32_t Width() const { return width_; }
    void SetWidth(std::int32_t Value) { width_ = Value; }
    std::int32_t Height() const { return height_; }
    void SetHeight(std::int32_t Value) { height_ = Value; }
    bool Transparent() const { return transparent_; }
    // Stores a differing value, then asks the design tool to redraw.
    void SetTransparent(bool Value);

    // Stored here, published by the classes that use them.
    bool KeepAspect = false;
    TAnchor Anchor = TAnchor::anCenter;
    const std::string& TextName() const { return textName_; }
    // "Default" (exact) stands for the empty text name.
    void SetTextName(const std::string& Value);

    // The hook through which the design tool redraws the control; nothing in
    // the app model.
    virtual void InvalidateVisibleControl() {}

    // Left and Width times FactX, Top and Height times FactY, each rounded to
    // the nearest integer, halves to the even neighbour. A product that no
    // 32-bit integer holds (or that is not a number) raises ERangeError and
    // changes nothing.
    void Resize(double FactX, double FactY) override;

    // The rounding of Resize, for the values that subclasses scale as well.
    static std::int32_t Scale(std::int32_t Value, double Factor);

protected:
    TKestrumVisibleAction() = default;

    // The four geometry fields that open every visible line behind the head:
    // "$0001" Left, "$0002" Top, "$0003" Height, "$0004" Width (height before
    // width), each with its field separator.
    std::string GeometryFields() const;
    // Reads the four geometry codes back, each with the default -1 (a value
    // that is not a number fails the read).
    void InitGeometry(const std::vector<std::string>& Properties);
    // Applies scaled geometry through the setters.
    void SetBounds(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height);
    // Width, height, text name, alignment, text size, colours, bold text and
    // transparency of a new control from the app file's defaults.
    void ApplyControlDefaults(const TControlDefaults& Defaults, TAlignment& Alignment,
                              std::int32_t& TextSize, TColor& Color, TColor& TextColor,
                              bool& TextBold);
    // Reads KeepAspect ("$0187") and Anchor ("$0188"; an ordinal the
    // enumeration lacks gives anCenter).
    void InitAspectAndAnchor(const std::vector<std::string>& Properties);

private:
    std::int32_t width_ = 0;
    std::int32_t top_ = 0;
    std::int32_t height_ = 0;
    std::int32_t left_ = 0;
    bool transparent_ = false;
    std::string textName_;
};

// The alignment under "$0080" (read with the default -1): 0, 1 and 2 as they
// are, anything else and a missing code give Fallback.
TAlignment AlignmentField(const std::vector<std::string>& Properties, TAlignment Fallback);

// One entry of the design tool's translation list: the name of the action's
// screen (empty for an action in no app file), its own name and Text,
// separated by the field separator.
std::string TranslationEntry(const TKestrumAction& Action, std::string_view Text);

} // namespace ferro
