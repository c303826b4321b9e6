/*
 * Tests collections and components through the test classes: item order and positions after Add,
 * Insert, Move and Delete, EListError for bad indices, and the defaults and class name of a
 * factory-made item. It also checks which names SetName accepts and its error text, and covers
 * component ownership, case-insensitive lookup, child order and removal.
 */
#include "form_test_classes.h"
#include "shared/forms/persistent.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using test::TTestChild;
using test::TTestItem;
using test::TTestItems;

std::vector<std::string> Captions(const TTestItems& items) {
    std::vector<std::string> out;
    for (int i = 0; i < items.Count(); ++i)
        out.push_back(items.Items(i).Caption);
    return out;
}

TEST(Collection, AddInsertMoveDeleteKeepItemsInOrder) {
    TTestItems items;
    items.Add().Caption = "a";
    items.Add().Caption = "c";
    items.Insert(1).Caption = "b";
    EXPECT_EQ(Captions(items), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(items.Items(2).Index(), 2);
    EXPECT_EQ(items.Items(2).Collection(), &items);

    // Moving a from [a,b,c] to the end gives [b,c,a]; deleting index 1 then drops c.
    items.Move(0, 2);
    EXPECT_EQ(Captions(items), (std::vector<std::string>{"b", "c", "a"}));
    items.Delete(1);
    EXPECT_EQ(Captions(items), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(items.Items(1).Index(), 1);

    for (int bad : {-1, 2})
        EXPECT_THROW(items.Items(bad), EListError) << bad;
    EXPECT_THROW(items.Delete(2), EListError);
    // With two items Insert allows 0 to 2, so 3 is outside; Move needs both indexes to be at most
    // 1.
    EXPECT_THROW(items.Insert(3), EListError);
    EXPECT_THROW(items.Move(0, 5), EListError);
    items.Clear();
    EXPECT_EQ(items.Count(), 0);
}

TEST(Collection, NewItemHasItsClassDefaults) {
    TTestItems items;
    TTestItem& item = items.Add();
    EXPECT_EQ(item.Caption, "");
    EXPECT_FALSE(item.Enabled);
    EXPECT_EQ(item.Count, 0);
    // The factory builds the derived class, so ClassName reports it rather than TCollectionItem.
    EXPECT_EQ(item.ClassName(), "TTestItem");
}

TEST(Component, NamesAreIdentifiers) {
    struct Case {
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {"", true},      {"Button1", true},        {"_x", true},
        {"Größe", true}, {"1abc", false},          {"a b", false},
        {"a.b", false},  {"a-b", false},           {"\xC3\x28", false},
        {"ä1_", true},   {"a\xE2\x80\x8B", false},
    };
    for (const Case& c : cases) {
        TTestChild child;
        if (c.valid) {
            EXPECT_NO_THROW(child.SetName(c.name)) << c.name;
            EXPECT_EQ(child.Name(), c.name);
        } else {
            EXPECT_THROW(child.SetName(c.name), EComponentError) << c.name;
            // A refused name leaves the child's earlier name, still empty here.
            EXPECT_EQ(child.Name(), "");
        }
    }
    TTestChild child;
    try {
        child.SetName("9x");
        FAIL();
    } catch (const EComponentError& e) {
        EXPECT_STREQ(e.what(), "'9x' is not a valid component name");
    }
}

TEST(Component, OwnsItsComponentsAndFindsThemIgnoringCase) {
    TTestChild owner;
    TTestChild& a = owner.InsertComponent(std::make_unique<TTestChild>());
    a.SetName("First");
    TTestChild& b = owner.InsertComponent(std::make_unique<TTestChild>());
    b.SetName("Second");
    EXPECT_EQ(owner.ComponentCount(), 2);
    EXPECT_EQ(a.Owner(), &owner);
    // Lookup ignores case, and an empty name always finds nothing.
    EXPECT_EQ(owner.FindComponent("FIRST"), &a);
    EXPECT_EQ(owner.FindComponent("third"), nullptr);
    EXPECT_EQ(owner.FindComponent(""), nullptr);

    std::vector<TComponent*> children;
    owner.GetChildren([&](TComponent& c) { children.push_back(&c); });
    EXPECT_EQ(children, (std::vector<TComponent*>{&a, &b}));

    std::unique_ptr<TComponent> removed = owner.RemoveComponent(a);
    ASSERT_EQ(removed.get(), &a);
    EXPECT_EQ(a.Owner(), nullptr);
    EXPECT_EQ(owner.ComponentCount(), 1);
    // Once removed, a is no longer owned, so a second removal yields nullptr; the count stays 1,
    // which puts index 1 out of range.
    EXPECT_EQ(owner.RemoveComponent(a), nullptr);
    EXPECT_THROW(owner.Components(1), EListError);
}

} // namespace
} // namespace ferro
