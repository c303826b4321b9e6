/*
 * Checks the header-transfer helpers against a temporary folder. The tests cover the extension
 * table, the order of the existence and type checks, and that a sent file is read by its producer
 * only as the reply is written.
 */
#include "server/commands/header_transfers.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <system_error>

namespace ferro {
namespace {

// The table pins the edge cases: the last dot wins, letter case is ignored, no whitespace is
// trimmed, and a bare name or empty string is refused.
TEST(IsDownloadType, ExtensionFromTheLastDotIgnoringCase) {
    const struct {
        const char* name;
        bool allowed;
    } cases[] = {
        {"a.jpg", true},    {"a.PNG", true},      {"report.pdf", true}, {"items.csv", true},
        {"b.XLSX", true},   {"b.xls", true},      {"a.jpeg", false},    {"a.exe", false},
        {"csv", false},     {"a.csv.exe", false}, {"a.exe.csv", true},  {"a.", false},
        {"a.xlsx ", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDownloadType(c.name), c.allowed) << c.name;
}

TEST(SendHeaderFile, ExistenceIsTestedBeforeTheType) {
    TempDir dir;
    const std::string folder = dir.path() + "/";
    WriteFile(folder + "tool.exe", "MZ");
    // A folder with an allowed extension is not a regular file, so it must fail as missing.
    std::filesystem::create_directory(folder + "folder.pdf");
    // Built with an explicit length of 4 so the embedded NUL byte survives into the file and the
    // later body comparison.
    WriteFile(folder + "Sheet.XLSX", std::string("PK\0\x03", 4));
    const struct {
        const char* name;
        const char* error; // nullptr: sent
    } cases[] = {
        {"missing.exe", "File does not exists."},
        {"folder.pdf", "File does not exists."},
        {"tool.exe", "Cannot download this type of file."},
        {"Sheet.XLSX", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response;
        // A null error marks the one case expected to be sent; the others must throw with exactly
        // their message.
        if (c.error != nullptr) {
            try {
                SendHeaderFile(folder + c.name, response);
                ADD_FAILURE() << "sent";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        SendHeaderFile(folder + c.name, response);
        EXPECT_EQ(response.WholeBody(), std::string("PK\0\x03", 4));
        EXPECT_EQ(response.contentType, "");
        // Exactly one custom header proves SendHeaderFile adds only "status" and nothing else.
        ASSERT_EQ(response.customHeaders.size(), 1u);
        EXPECT_EQ(response.customHeaders[0],
                  std::make_pair(std::string("status"), std::string("ok")));
    }
}

// The file is read as the reply is sent: one that has become shorter
// meanwhile fails the reply rather than send fewer bytes than announced.
TEST(SendHeaderFile, AFileCutShortFailsTheReply) {
    TempDir dir;
    const std::string path = dir.path() + "/cut.pdf";
    WriteFile(path, std::string(1000, 'x'));
    HttpResponse response;
    SendHeaderFile(path, response);
    ASSERT_EQ(response.segments.size(), 1u);
    HttpBodyProducer& producer = *response.segments[0].producer;
    // The producer's size is taken from the file as it was when SendHeaderFile ran: 1000 bytes.
    EXPECT_EQ(producer.size(), 1000u);
    std::string body;
    producer.Produce(body, 600);
    EXPECT_EQ(body, std::string(600, 'x'));
    // After 600 bytes the file shrinks to 700: asking for 400 more would need bytes 600 to 999,
    // but only 100 remain. The producer throws instead, and the body keeps its 600 bytes.
    WriteFile(path, std::string(700, 'y'));
    EXPECT_THROW(producer.Produce(body, 400), std::system_error);
    EXPECT_EQ(body.size(), 600u);
}

} // namespace
} // namespace ferro
