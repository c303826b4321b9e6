/*
 * Converts form-file text to sectioned text by reading it into a temporary TKestrumFile and saving
 * that file again. The reader's error handler decides which problems are reported and skipped, and
 * which are left to raise.
 */
#include "appmodel/file/form_conversion.h"

#include "appmodel/file/kestrum_file.h"
#include "shared/forms/form_text_reader.h"

namespace ferro {

namespace {

// The reader's message for an object whose class is not registered ends in
// ": Class <name> not found".
bool IsUnknownClass(const std::string& message) {
    // at + 8 is the first character of the class name. The name must contain no space, so the next
    // space has to be the one that starts " not found", 10 characters from the end; "…: Class
    // TActionFuture not found" passes.
    std::size_t at = message.rfind(": Class ");
    return at != std::string::npos && message.ends_with(" not found") &&
           message.find(' ', at + 8) == message.size() - 10;
}

} // namespace

std::vector<std::string> ConvertFormTextToSectioned(const std::vector<std::string>& Lines,
                                                    const ClassRegistry& Registry,
                                                    const SkippedHandler& OnSkipped,
                                                    const CodePage& Page) {
    TKestrumFile file;
    file.SetAnsiCodePage(Page);
    // Returning false leaves an unknown class to the reader's error; returning true skips the
    // property, after OnSkipped has been told when one is set.
    StringsToComponent(file, Lines, Registry, [&](const std::string& message) {
        if (IsUnknownClass(message))
            return false;
        if (OnSkipped)
            OnSkipped(message);
        return true;
    });
    std::vector<std::string> result;
    // The code page set above is used for the envelope when the read text sets FilePassword.
    file.SaveToStrings(result, ".kesxxx", false);
    return result;
}

} // namespace ferro
