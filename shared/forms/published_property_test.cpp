/*
 * Tests for the published-property registry. Each test fetches a class's ClassInfo through
 * StaticClass and checks what its property list reports: declaration order, the kind deduced from
 * each member's type, the per-object storing rule read by IsStored, how a redeclared property
 * keeps its slot, and how Assign copies values by walking the declarations. The test types come
 * from the shared test header. Every test and every table row builds its own objects, so no state
 * carries from one case to the next.
 */
#include "form_test_classes.h"
#include "shared/forms/published_property.h"

#include <functional>
#include <gtest/gtest.h>

namespace ferro {
namespace {

using namespace test;

// Collects the names in the order Properties() yields them, so a whole declared order can be
// compared in one expectation.
std::vector<std::string> PropertyNames(const ClassInfo& info) {
    std::vector<std::string> names;
    for (const PropInfo& p : info.Properties())
        names.push_back(p.Name);
    return names;
}

TEST(PublishedProperty, DeclarationOrderBaseClassFirst) {
    const ClassInfo& info = TTestRoot::StaticClass();
    EXPECT_EQ(info.Name(), "TTestRoot");
    EXPECT_EQ(info.Parent(), &TComponent::StaticClass());
    EXPECT_TRUE(info.InheritsFrom(TPersistent::StaticClass()));
    EXPECT_FALSE(TComponent::StaticClass().InheritsFrom(info));
    std::vector<std::string> names = PropertyNames(info);
    // Asserted first so the four-element slice below never reads past the end of a shorter list.
    ASSERT_GE(names.size(), 4u);
    // Only the first four are compared: the test expects the base-class entries Name and Tag ahead
    // of TTestRoot's own Title and Width.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"Name", "Tag", "Title", "Width"}));
    // Compared by address: FindProperty must return a pointer into the Properties() array itself,
    // here the element at that position, not a copy.
    EXPECT_EQ(info.FindProperty("fOnT"), &info.Properties()[16]);
    EXPECT_EQ(info.FindProperty("Nope"), nullptr);
    TTestRoot root;
    EXPECT_EQ(root.ClassName(), "TTestRoot");
    // An instance's ClassType must be the very object StaticClass returns, so identity is checked
    // rather than equality.
    EXPECT_EQ(&root.ClassType(), &info);
}

TEST(PublishedProperty, KindsFollowTheMemberTypes) {
    struct Case {
        const char* name;
        PropKind kind;
    };
    // One row per property with the kind its member type should yield; both Color and OldColor map
    // to Color, and both Items and Extra map to Collection.
    const Case cases[] = {
        {"Tag", PropKind::Integer},      {"Title", PropKind::String},
        {"Visible", PropKind::Boolean},  {"Shape", PropKind::Enumeration},
        {"Styles", PropKind::Set},       {"Color", PropKind::Color},
        {"OldColor", PropKind::Color},   {"Scale", PropKind::Float},
        {"Level", PropKind::Integer},    {"Lines", PropKind::StringList},
        {"Data", PropKind::Binary},      {"Font", PropKind::Object},
        {"Items", PropKind::Collection}, {"Extra", PropKind::Collection},
        {"Version", PropKind::String},
    };
    const ClassInfo& info = TTestRoot::StaticClass();
    for (const Case& c : cases) {
        const PropInfo* p = info.FindProperty(c.name);
        // ASSERT ends the test at the first missing name so the dereference below never sees null;
        // the streamed name labels the failing row.
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->Kind, c.kind) << c.name;
    }
    const PropInfo& level = *info.FindProperty("Level");
    EXPECT_EQ(level.Min, 0);
    EXPECT_EQ(level.Max, 255);
    EXPECT_EQ(info.FindProperty("Big")->Min, INT64_MIN);
    EXPECT_EQ(info.FindProperty("Shape")->Names.size(), 3u);
    // Version is also expected never to be stored in StoringRules below.
    EXPECT_FALSE(info.FindProperty("Version")->Writable());
    EXPECT_EQ(TTestItem::StaticClass().FindProperty("Separator")->Kind, PropKind::Char);
}

TEST(PublishedProperty, StoringRules) {
    struct Case {
        const char* property;
        std::function<void(TTestRoot&)> change;
        bool stored;
    };
    // A no-op change, so the row checks a freshly built root against its declared default.
    auto same = [](TTestRoot&) {};
    // Rows come in pairs per name: the untouched value is not stored, a changed one is. Width has
    // no declared default, so it is stored even unchanged. Mode depends on Shape as well as on
    // itself: Mode "m" alone is not stored, Mode "m" with Shape shSquare is, Shape shSquare alone
    // is not. Checked is stored until Shape becomes shTriangle.
    const Case cases[] = {
        {"Name", [](TTestRoot& r) { r.SetName("X"); }, false},
        {"Tag", same, false},
        {"Tag", [](TTestRoot& r) { r.SetTag(1); }, true},
        {"Width", same, true}, // no declared default: always
        {"Width", [](TTestRoot& r) { r.Width = 0; }, true},
        {"Height", same, false},
        {"Height", [](TTestRoot& r) { r.Height = 0; }, true},
        {"Visible", same, false},
        {"Visible", [](TTestRoot& r) { r.Visible = false; }, true},
        {"Shape", same, true},
        {"Styles", same, false},
        {"Styles", [](TTestRoot& r) { r.Styles = {TFontStyle::fsBold}; }, true},
        {"Color", same, false},
        {"Color", [](TTestRoot& r) { r.Color = clRed; }, true},
        {"OldColor", [](TTestRoot& r) { r.Color = clRed; }, false},
        {"Scale", same, false},
        {"Scale", [](TTestRoot& r) { r.Scale = 0.5; }, true},
        {"Started", same, false},
        {"Started", [](TTestRoot& r) { r.Started = 0; }, true},
        {"Title", same, false},
        {"Title", [](TTestRoot& r) { r.Title = "x"; }, true},
        {"Lines", same, false},
        {"Lines", [](TTestRoot& r) { r.Lines = {""}; }, true},
        {"Data", same, false},
        {"Data", [](TTestRoot& r) { r.Data = {0}; }, true},
        {"Items", same, true},
        {"Hidden", [](TTestRoot& r) { r.Hidden = 5; }, false},
        {"Mode", [](TTestRoot& r) { r.Mode = "m"; }, false},
        {"Mode", [](TTestRoot& r) { r.Mode = "m", r.Shape = TShape::shSquare; }, true},
        {"Mode", [](TTestRoot& r) { r.Shape = TShape::shSquare; }, false},
        {"Checked", same, true},
        {"Checked", [](TTestRoot& r) { r.Shape = TShape::shTriangle; }, false},
        {"Version", same, false},
    };
    // A new root per row keeps one row's change from leaking into the next.
    for (const Case& c : cases) {
        TTestRoot root;
        c.change(root);
        const PropInfo* p = root.ClassType().FindProperty(c.property);
        ASSERT_NE(p, nullptr) << c.property;
        EXPECT_EQ(p->IsStored(root), c.stored) << c.property;
    }
}

TEST(PublishedProperty, ARedeclaredPropertyKeepsItsPlace) {
    // Redeclares TTestChild's Value with Default(7) and adds one new property, More.
    class TWide : public PublishedClass<TWide, TTestChild> {
    public:
        static ClassDecl Published() {
            return {"TWide",
                    {Prop("Value", &TWide::Value, Default(7)), Prop("More", &TWide::More)}};
        }
        int More = 0;
    };
    // The redeclared Value stays at its base-class position, ahead of the new More, instead of
    // moving to the end.
    EXPECT_EQ(PropertyNames(TWide::StaticClass()),
              (std::vector<std::string>{"Name", "Tag", "Caption", "Value", "More"}));
    TWide wide;
    wide.Value = 7;
    // Each ClassInfo keeps its own entry: TWide's Value carries Default(7), so 7 is not stored.
    // TTestChild's Value does not apply that default to the same object and reports it stored.
    EXPECT_FALSE(TWide::StaticClass().FindProperty("Value")->IsStored(wide));
    EXPECT_TRUE(TTestChild::StaticClass().FindProperty("Value")->IsStored(wide));
}

TEST(PublishedProperty, AssignCopiesByTheDeclarations) {
    TTestRoot source;
    FillRoot(source);
    TTestRoot target;
    target.SetName("Target");
    // An item the copy must remove: Extra is expected to be empty afterwards.
    target.Extra->Add().Caption = "dropped";
    target.Assign(source);

    EXPECT_EQ(target.Name(), "Target"); // Name is not assigned
    EXPECT_EQ(target.Tag(), -7);
    EXPECT_EQ(target.Title, "Main");
    EXPECT_EQ(target.Styles, source.Styles);
    EXPECT_EQ(target.Color, source.Color);
    EXPECT_EQ(target.Scale, source.Scale);
    EXPECT_EQ(target.Lines, source.Lines);
    EXPECT_EQ(target.Data, source.Data);
    EXPECT_EQ(target.Hidden, 5); // not stored, still assigned
    EXPECT_EQ(target.Font.Name, "Arial");
    EXPECT_EQ(target.Font.Style, source.Font.Style);
    ASSERT_EQ(target.Items.Count(), 2);
    EXPECT_NE(&target.Items.Items(0), &source.Items.Items(0));
    EXPECT_EQ(target.Items.Items(0).Caption, "one");
    EXPECT_EQ(target.Items.Items(0).Ratio, 0.1);
    EXPECT_EQ(target.Items.Items(1).Separator, u'\t');
    EXPECT_EQ(target.Items.Items(1).Collection(), &target.Items);
    EXPECT_EQ(target.Extra->Count(), 0);
    EXPECT_EQ(target.ComponentCount(), 0); // children are not properties

    TTestChild child;
    // try/FAIL is used instead of EXPECT_THROW so the exception's message text can be checked as
    // well.
    try {
        target.Assign(child);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TTestChild to a TTestRoot");
    }
    // A collection also rejects a source of an unrelated class.
    EXPECT_THROW(target.Items.Assign(child), EConvertError);
}

TEST(PublishedProperty, AFailedCollectionCopyChangesNothing) {
    class TOtherItem : public PublishedClass<TOtherItem, TCollectionItem> {
    public:
        static ClassDecl Published() { return {"TOtherItem", {}}; }
    };
    // A collection of an item class other than the one TTestItems holds; copying it must throw
    // before the existing item is touched.
    CollectionOf<TOtherItem> others;
    others.Add();
    TTestItems items;
    items.Add().Caption = "kept";
    EXPECT_THROW(items.Assign(others), EConvertError);
    ASSERT_EQ(items.Count(), 1);
    EXPECT_EQ(items.Items(0).Caption, "kept");
}

} // namespace
} // namespace ferro
