/*
 * Tests that the registry keeps the given order and finds classes whatever their letter case. Also
 * tests that it creates the right component type and refuses a name given twice.
 */
#include "form_test_classes.h"
#include "shared/forms/class_registry.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using namespace test;

TEST(ClassRegistry, FindsClassesIgnoringCaseAndCreatesThem) {
    ClassRegistry registry{RegisterClass<TTestChild>(), RegisterClass<TTestContainer>()};
    ASSERT_EQ(registry.Classes().size(), 2u);
    EXPECT_EQ(registry.Classes()[1].Name, "TTestContainer");
    const RegisteredClass* found = registry.FindClass("ttestCHILD");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Info, &TTestChild::StaticClass());
    std::unique_ptr<TComponent> created = found->Create();
    EXPECT_NE(dynamic_cast<TTestChild*>(created.get()), nullptr);
    EXPECT_EQ(registry.FindClass("TTestOther"), nullptr);
    EXPECT_EQ(registry.FindClass(""), nullptr);
}

TEST(ClassRegistry, ANameRegisteredTwiceIsAnError) {
    RegisteredClass impostor = RegisterClass<TTestOther>();
    // The name matches TTestChild in other letters but belongs to another class, so only the name
    // clashes.
    impostor.Name = "TTESTCHILD";
    try {
        ClassRegistry registry{RegisterClass<TTestChild>(), impostor};
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Class TTESTCHILD is already registered");
    }
    // Registering the very same class twice is refused as well.
    EXPECT_THROW((ClassRegistry{RegisterClass<TTestChild>(), RegisterClass<TTestChild>()}),
                 std::logic_error);
}

} // namespace
} // namespace ferro
