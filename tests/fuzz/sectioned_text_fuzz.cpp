// libFuzzer target for the sectioned-text reader: any input, split into
// lines, is read into an app file; reading may fail only with the reader's
// own errors (a malformed number, a missing field). Whatever was read is
// written as sectioned text and form-file text, and the sectioned text read
// once more. No written line may hold a CR or LF: a value never breaks a
// line.

#include "appmodel/file/kestrum_file.h"
#include "appmodel/file/sectioned_text_reader.h"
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

// Reads Lines into File; false when the reader refused them.
bool Read(TKestrumFile& file, const std::vector<std::string>& lines) {
    try {
        ReadSectionedText(file, lines, [](const std::string&) {});
        return true;
    } catch (const EConvertError&) {
    } catch (const EListError&) {
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TKestrumFile file;
    Read(file, SplitLines(data, size));
    file.FilePassword.clear();
    std::vector<std::string> sectioned;
    file.SaveToStrings(sectioned, ".kesxxx", true);
    for (const std::string& line : sectioned)
        if (line.find_first_of("\r\n") != std::string::npos)
            std::abort();
    std::vector<std::string> form;
    file.SaveToStrings(form, ".kesx", false);
    TKestrumFile again;
    Read(again, sectioned);
    return 0;
}
