// libFuzzer target for the form-file text reader and writer: any input is
// read into a test root (reading errors skipped); text that parses is
// written, and the written text must read back without any error and write
// the same again.

#include "form_test_classes.h"
#include "shared/forms/form_text_reader.h"
#include "shared/forms/form_text_writer.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ferro;

namespace {

std::vector<std::string> SplitLines(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back() += static_cast<char>(data[i]);
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    test::TTestRoot root;
    try {
        TFormReader(test::TestRegistry(), [](const std::string&) {
            return true;
        }).ReadRootComponent(root, SplitLines(data, size));
    } catch (const EParserError&) {
        return 0;
    }
    std::vector<std::string> written;
    ComponentToStrings(root, written);

    test::TTestRoot again;
    TFormReader(test::TestRegistry(), [](const std::string&) {
        return false;
    }).ReadRootComponent(again, written);
    std::vector<std::string> rewritten;
    ComponentToStrings(again, rewritten);
    if (rewritten != written)
        std::abort();
    return 0;
}
