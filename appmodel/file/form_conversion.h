#pragma once

// The conversion of a design-tool app file (form-file text) into the
// terminals' sectioned text, as the server sends it.

#include "shared/forms/class_registry.h"
#include "shared/text/code_page.h"

#include <functional>
#include <string>
#include <vector>

namespace ferro {

// Told about each property (or misplaced object) that the conversion skips,
// with the reader's message.
using SkippedHandler = std::function<void(const std::string& Message)>;

// Reads form-file text into a new app file and returns its sectioned text
// (".kesxxx", no debug information; the cipher envelope in Page when the
// app's FilePassword is set). A property that cannot be applied is skipped
// and reported to OnSkipped. Text that is not well-formed form-file text
// raises EParserError; an object of a class that Registry does not hold
// raises EReadError with the reader's message. Nothing is written anywhere.
std::vector<std::string> ConvertFormTextToSectioned(const std::vector<std::string>& Lines,
                                                    const ClassRegistry& Registry,
                                                    const SkippedHandler& OnSkipped,
                                                    const CodePage& Page = CodePage());

} // namespace ferro
