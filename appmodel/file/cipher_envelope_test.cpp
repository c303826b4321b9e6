/*
 * Tests the cipher envelope: enclosing and then opening gives back the original lines, only
 * content that begins like an app text opens, and the marker check is exact and case-sensitive.
 */
#include "appmodel/file/cipher_envelope.h"
#include "appmodel/file/sectioned_text_writer.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;

TEST(CipherEnvelope, RoundTripInTheAnsiCodePage) {
    const CodePage page;
    // The second line holds non-ASCII UTF-8 bytes, so the round trip also passes through Page's
    // conversion, and the empty line checks that blank lines survive the split.
    const Lines content = {"global begin", "\xC5\xA1koda \xC4\x8D", "", "global end"};
    std::string line = EncloseInEnvelope(LinesToText(content), page);
    EXPECT_TRUE(line.starts_with("EncKes"));
    // The envelope is a single line, which is why IsEnvelope and OpenEnvelope can take it as a
    // one-item list.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    EXPECT_TRUE(IsEnvelope({line}));
    EXPECT_EQ(OpenEnvelope({line}, page), content);
}

TEST(CipherEnvelope, ContentMustBeAnAppText) {
    const CodePage page;
    // The check is a prefix match: "object TKestrumFileX" passes, while a different letter case,
    // another class or an empty first line fails.
    const struct {
        const char* first;
        bool valid;
    } cases[] = {{"object TKestrumFile", true},  {"global begin", true},
                 {"object TKestrumFileX", true}, {"object TOther", false},
                 {"Global begin", false},        {"", false}};
    for (const auto& c : cases) {
        std::string line = EncloseInEnvelope(std::string(c.first) + "\r\nmore\r\n", page);
        if (c.valid)
            EXPECT_NO_THROW(OpenEnvelope({line}, page)) << c.first;
        else
            EXPECT_THROW(OpenEnvelope({line}, page), EInvalidFileFormat) << c.first;
    }
    // The content "x" fails the format check, so the handler gets to compare the exception's
    // message text.
    try {
        OpenEnvelope({EncloseInEnvelope("x", page)}, page);
    } catch (const EInvalidFileFormat& e) {
        EXPECT_STREQ(e.what(), "Invalid file format.");
    }
}

TEST(CipherEnvelope, MarkerIsExact) {
    EXPECT_TRUE(IsEnvelope({"EncKesAAAA"}));
    EXPECT_FALSE(IsEnvelope({"enckesAAAA"}));
    EXPECT_FALSE(IsEnvelope({" EncKes"}));
    // An empty list has no first line and so is no envelope.
    EXPECT_FALSE(IsEnvelope({}));
}

} // namespace
} // namespace ferro
