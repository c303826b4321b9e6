// libFuzzer target for the form-file text reader and writer: any input is
// read into a test root (reading errors skipped); text that parses is
// written, and the written text must read back without any error and write
// the same again.
//
// Built with FERRO_FUZZ_APP_FILE (the target form_text_app_fuzz), the input
// is read into an app file with the app model's own classes instead, which
// is then written as sectioned text and that text read back into another
// app file.

#include "appmodel/file/kestrum_file.h"
#include "appmodel/file/sectioned_text_reader.h"
#include "form_test_classes.h"
#include "shared/forms/form_text_reader.h"
#include "shared/forms/form_text_writer.h"
#include "shared/text/common_errors.h"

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

#ifdef FERRO_FUZZ_APP_FILE
int ReadIntoAppFile(const std::uint8_t* data, std::size_t size) {
    static const ClassRegistry registry = MakeAppClassRegistry();
    TKestrumFile file;
    try {
        TFormReader(registry, [](const std::string&) {
            return true;
        }).ReadRootComponent(file, SplitLines(data, size));
    } catch (const EParserError&) {
        return 0;
    }
    std::vector<std::string> sectioned;
    file.FilePassword.clear();
    file.SaveToStrings(sectioned, ".kesxxx", true);
    TKestrumFile back;
    try {
        ReadSectionedText(back, sectioned);
    } catch (const EConvertError&) {
        // a value that holds the field separator or a line break
    } catch (const EListError&) {
    }
    std::vector<std::string> again;
    back.SaveToStrings(again, ".kesxxx", false);
    return 0;
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#ifdef FERRO_FUZZ_APP_FILE
    return ReadIntoAppFile(data, size);
#else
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
#endif
}
