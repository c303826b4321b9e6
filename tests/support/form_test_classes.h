/*
 * Test types for form-file text: two enums with name tables, a nested persistent font, a
 * collection item, a root that publishes many properties under different storing rules, and two
 * child component kinds plus a container that accepts only one of them. FillRoot sets a root to
 * values mostly unlike its declared defaults and gives it children of each kind. TestRegistry
 * builds one shared registry of the four component classes on first use.
 */
#pragma once

// Small classes that use every kind of published property, for the tests
// and the fuzz target of the form-file text.

#include "shared/forms/class_registry.h"
#include "shared/forms/persistent.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferro::test {

enum class TShape { shCircle, shSquare, shTriangle };
// The names are listed in the enumerators' order, so each enumerator's underlying value is its
// index in this table.
inline constexpr std::string_view kShapeNames[] = {"shCircle", "shSquare", "shTriangle"};
// The TShape parameter is unnamed and never read; it only picks this overload by argument type.
constexpr std::span<const std::string_view> EnumNames(TShape) {
    return kShapeNames;
}

enum class TFontStyle { fsBold, fsItalic, fsUnderline };
inline constexpr std::string_view kFontStyleNames[] = {"fsBold", "fsItalic", "fsUnderline"};
constexpr std::span<const std::string_view> EnumNames(TFontStyle) {
    return kFontStyleNames;
}
using TFontStyles = TSet<TFontStyle>;

// A nested persistent object ("Font.Name = ...").
class TTestFont : public PublishedClass<TTestFont, TPersistent> {
public:
    // Each Default here matches the field's initial value below (10, clWindowText, an empty set),
    // so a newly built font holds exactly its declared defaults.
    static ClassDecl Published() {
        return {"TTestFont",
                {
                    Prop("Name", &TTestFont::Name),
                    Prop("Size", &TTestFont::Size, Default(10)),
                    Prop("Color", &TTestFont::Color, Default(clWindowText)),
                    Prop("Style", &TTestFont::Style, Default(TFontStyles{})),
                }};
    }
    std::string Name;
    int Size = 10;
    TColor Color = clWindowText;
    TFontStyles Style;
};

class TTestItem : public PublishedClass<TTestItem, TCollectionItem> {
public:
    // Caption, Enabled, Separator and Ratio have no declared default; Count and Shape do, and
    // those defaults equal their initial values.
    static ClassDecl Published() {
        return {"TTestItem",
                {
                    Prop("Caption", &TTestItem::Caption),
                    Prop("Enabled", &TTestItem::Enabled),
                    Prop("Count", &TTestItem::Count, Default(0)),
                    Prop("Shape", &TTestItem::Shape, Default(TShape::shCircle)),
                    Prop("Separator", &TTestItem::Separator),
                    Prop("Ratio", &TTestItem::Ratio),
                }};
    }
    std::string Caption;
    bool Enabled = false;
    int Count = 0;
    TShape Shape = TShape::shCircle;
    // No Default is declared for Separator, whose initial value is ';'; FillRoot gives the second
    // item a tab.
    char16_t Separator = u';';
    double Ratio = 0;
};

using TTestItems = CollectionOf<TTestItem>;

// A root with a property of every kind and storing rule.
class TTestRoot : public PublishedClass<TTestRoot, TComponent> {
public:
    // Width has no declared default although it starts at 240. OldColor reads and writes the same
    // Color field through accessors and is marked Legacy. Hidden is NotStored. Mode is stored only
    // while HasMode holds. Version has a getter and no setter. Checked is stored unless Shape is
    // shTriangle.
    static ClassDecl Published() {
        return {"TTestRoot",
                {
                    Prop("Title", &TTestRoot::Title),
                    Prop("Width", &TTestRoot::Width),
                    Prop("Height", &TTestRoot::Height, Default(320)),
                    Prop("Visible", &TTestRoot::Visible, Default(true)),
                    Prop("Shape", &TTestRoot::Shape),
                    Prop("Styles", &TTestRoot::Styles, Default(TFontStyles{})),
                    Prop("Color", &TTestRoot::Color, Default(clBlack)),
                    Prop("OldColor", &TTestRoot::GetColor, &TTestRoot::SetColor, Legacy),
                    Prop("Scale", &TTestRoot::Scale),
                    Prop("Started", &TTestRoot::Started, Default(1.0)),
                    Prop("Level", &TTestRoot::Level),
                    Prop("Big", &TTestRoot::Big, Default(0)),
                    Prop("Lines", &TTestRoot::Lines),
                    Prop("Data", &TTestRoot::Data),
                    Prop("Font", &TTestRoot::Font),
                    Prop("Items", &TTestRoot::Items),
                    Prop("Extra", &TTestRoot::Extra),
                    Prop("Hidden", &TTestRoot::Hidden, NotStored),
                    Prop("Mode", &TTestRoot::Mode, StoredIf(&TTestRoot::HasMode)),
                    Prop("Version", &TTestRoot::GetVersion),
                    Prop("Checked", &TTestRoot::Checked, StoredIf([](const TTestRoot& r) {
                             // With Shape shSquare, as FillRoot sets it, this returns true and
                             // Checked is stored.
                             return r.Shape != TShape::shTriangle;
                         })),
                }};
    }
    // These accessors go straight to Color, so OldColor and Color always report the same value.
    TColor GetColor() const { return Color; }
    void SetColor(TColor value) { Color = value; }
    // Mode's storing hangs on another property: with Shape shCircle, Mode is skipped even when it
    // holds text.
    bool HasMode() const { return Shape == TShape::shSquare; }
    // Always returns the same text; no field stands behind it.
    std::string GetVersion() const { return "1.2.3"; }

    std::string Title;
    int Width = 240;
    int Height = 320;
    bool Visible = true;
    TShape Shape = TShape::shCircle;
    TFontStyles Styles;
    TColor Color = clBlack;
    double Scale = 0;
    double Started = 1.0;
    std::uint8_t Level = 0;
    std::int64_t Big = 0;
    std::vector<std::string> Lines;
    std::vector<std::uint8_t> Data;
    TTestFont Font;
    // Both collections are handed this root at construction; Extra is held on the heap through
    // unique_ptr.
    TTestItems Items{this};
    std::unique_ptr<TTestItems> Extra = std::make_unique<TTestItems>(this);
    int Hidden = 0;
    std::string Mode;
    bool Checked = false;
};

class TTestChild : public PublishedClass<TTestChild, TComponent> {
public:
    static ClassDecl Published() {
        return {"TTestChild",
                {
                    Prop("Caption", &TTestChild::Caption),
                    Prop("Value", &TTestChild::Value, Default(0)),
                }};
    }
    std::string Caption;
    int Value = 0;
};

class TTestOther : public PublishedClass<TTestOther, TComponent> {
public:
    static ClassDecl Published() { return {"TTestOther", {Prop("Note", &TTestOther::Note)}}; }
    std::string Note;
};

// Holds only TTestChild components in a list of its own, as the app model's
// containers do.
class TTestContainer : public PublishedClass<TTestContainer, TComponent> {
public:
    static ClassDecl Published() { return {"TTestContainer", {}}; }

    // Anything but a TTestChild gives nullptr, and Child is destroyed when the call returns.
    // Otherwise the pointer is taken before release, so the returned pointer and the stored one
    // name the same object.
    TComponent* AdoptChild(std::unique_ptr<TComponent> Child) override {
        auto* child = dynamic_cast<TTestChild*>(Child.get());
        if (child == nullptr)
            return nullptr;
        items_.emplace_back(static_cast<TTestChild*>(Child.release()));
        return child;
    }
    // Children are visited in the order AdoptChild or Add appended them.
    void GetChildren(const std::function<void(TComponent&)>& Proc) const override {
        for (const auto& item : items_)
            Proc(*item);
    }
    int Count() const { return static_cast<int>(items_.size()); }
    // at() throws std::out_of_range for an index past the end; a negative index becomes a huge
    // size_t and throws too.
    TTestChild& Child(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
    TTestChild& Add() { return *items_.emplace_back(std::make_unique<TTestChild>()); }

private:
    std::vector<std::unique_ptr<TTestChild>> items_;
};

// A root with a non-default value in every property and children of each
// kind, named "Root1".
inline void FillRoot(TTestRoot& root) {
    // Shape shSquare makes HasMode true, so Mode "m" is stored, and Checked is stored as well
    // because Shape is not shTriangle.
    root.SetName("Root1");
    root.SetTag(-7);
    root.Title = "Main";
    root.Height = 400;
    root.Visible = false;
    root.Shape = TShape::shSquare;
    root.Mode = "m";
    root.Styles = {TFontStyle::fsUnderline, TFontStyle::fsBold};
    root.Color = static_cast<TColor>(0x6E007F);
    root.Scale = -2.5e-10;
    root.Started = 0;
    // 255 is the largest value a uint8_t holds.
    root.Level = 255;
    // Lies below the 32-bit int range, so it fits only in the int64_t field.
    root.Big = -5000000000;
    // The list holds an empty line and a line with an apostrophe.
    root.Lines = {"a", "", "it's"};
    // The bytes include 0x00 and 0xFF, the two ends of the byte range.
    root.Data = {0x00, 0x1F, 0xFF};
    root.Font.Name = "Arial";
    root.Font.Color = clBtnFace;
    root.Font.Style = {TFontStyle::fsItalic};
    root.Hidden = 5;
    TTestItem& first = root.Items.Add();
    first.Caption = "one";
    first.Enabled = true;
    first.Count = 2;
    first.Shape = TShape::shTriangle;
    first.Ratio = 0.1;
    // The second item keeps every default except its Separator.
    root.Items.Add().Separator = u'\t';
    // One child is named "B" and one is left unnamed with Value 3; "Inner" enters through the
    // container's own Add, not InsertComponent.
    root.InsertComponent(std::make_unique<TTestChild>()).SetName("B");
    TTestChild& unnamed = root.InsertComponent(std::make_unique<TTestChild>());
    unnamed.Value = 3;
    TTestContainer& box = root.InsertComponent(std::make_unique<TTestContainer>());
    box.SetName("Box");
    box.Add().SetName("Inner");
}

inline const ClassRegistry& TestRegistry() {
    // A function-local static is built once, on the first call, and C++ makes that initialization
    // thread-safe; TTestFont and TTestItem are not registered here.
    static const ClassRegistry registry{
        RegisterClass<TTestChild>(),
        RegisterClass<TTestOther>(),
        RegisterClass<TTestContainer>(),
        RegisterClass<TTestRoot>(),
    };
    return registry;
}

} // namespace ferro::test
