/*
 * Tests the conversion on a small app in form-file text: its sectioned output with one skipped
 * property, the errors for an unknown class and for broken text, and the envelope that a password
 * brings.
 */
#include "app_test_classes.h"
#include "appmodel/file/cipher_envelope.h"
#include "appmodel/file/form_conversion.h"
#include "shared/forms/form_text_reader.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace ferro {
namespace {

using test::AppTestRegistry;
using Lines = std::vector<std::string>;

// Shade is the property the test expects to be skipped and reported; the others appear in the
// output.
const Lines kApp = {
    "object TKestrumFile",
    "  Ferrolink = 'http://srv:8060'",
    "  Timeout = 30",
    "  Shade = 3",
    "  Labels = <",
    "    item",
    "      FileName = 'box.lbl'",
    "    end>",
    "  object TActionsContainer",
    "    object A: TTestAction",
    "      ActionName = 'Scan'",
    "      ActionId = 'Test 1'",
    "      Count = 4",
    "    end",
    "  end",
    "end",
};

TEST(FormConversion, GivesSectionedTextAndReportsSkippedProperties) {
    Lines skipped;
    Lines lines = ConvertFormTextToSectioned(kApp, AppTestRegistry(),
                                             [&](const std::string& m) { skipped.push_back(m); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "global begin");
    // The second sectioned line holds the Ferrolink value.
    EXPECT_EQ(lines[1], "http://srv:8060");
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("Timeout=30"));
    // The label item and the test action each give one whole line, which is compared exactly.
    EXPECT_TRUE(has("box.lbl|Print_label|Input data|Output data|$0001box.lbl|$0002|$00060|$0012|"
                    "$0003|$01290|$0130|$01310|$0218|$02210|"));
    EXPECT_TRUE(has("Scan|Test 1|Input data|Output data|$0001|$00024|$0003-1|"));
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped[0].find("Shade"), std::string::npos);
}

TEST(FormConversion, FailuresCarryTheConversionText) {
    Lines unknown = kApp;
    // Index 9 is the line "object A: TTestAction", replaced here by a class the registry lacks.
    unknown[9] = "    object A: TActionFuture";
    try {
        ConvertFormTextToSectioned(unknown, AppTestRegistry(), {});
        FAIL() << "an unregistered class converts";
    } catch (const EReadError& e) {
        EXPECT_NE(std::string(e.what()).find("Class TActionFuture not found"), std::string::npos)
            << e.what();
    }
    // Without the closing "end" the text is not well-formed.
    Lines broken(kApp.begin(), kApp.end() - 1); // no final "end"
    EXPECT_THROW(ConvertFormTextToSectioned(broken, AppTestRegistry(), {}), EParserError);
}

TEST(FormConversion, PasswordGivesTheEnvelope) {
    Lines app = kApp;
    // Any non-empty password brings the envelope; opening it with the default page and password
    // gives the sectioned text again.
    app.insert(app.begin() + 1, "  FilePassword = 'x'");
    Lines lines = ConvertFormTextToSectioned(app, AppTestRegistry(), {});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(OpenEnvelope(lines, CodePage())[0], "global begin");
}

} // namespace
} // namespace ferro
