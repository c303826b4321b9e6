#pragma once

#include "shared/forms/class_registry.h"
#include "shared/forms/form_text_errors.h"
#include "shared/forms/persistent.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferro {

// The error hook: called with the message of each reading error; true skips
// what caused it and reading goes on, false raises EReadError with the
// message.
using ReadErrorHandler = std::function<bool(const std::string& Message)>;

struct FormTextLimits {
    std::size_t MaxTextBytes = std::size_t{64} << 20; // all lines with their line ends
    int MaxDepth = 64; // nested objects, collections, items and lists
};

// Reads form-file text into an existing root component.
//
// The text is parsed completely first; text that is not well formed
// (unbalanced blocks, an unterminated text, a bad number, too deep or too
// large) raises EParserError with its line number, and nothing is applied.
// Then the root's name is taken from the object line (its class name is not
// checked), its properties are set in text order and its child blocks are
// read: a child is looked up by name among the parent's children
// (GetChildren), else created through the registry and handed to the parent's
// AdoptChild. Every reading error goes to Error: an unknown property (skipped
// with its whole value), a value of the wrong kind or out of range, a
// read-only property, an unknown class (skipped with its whole block,
// nested blocks included), a child that the parent does not take, a found
// child of another class, an invalid name, a setter that throws.
class TFormReader {
public:
    TFormReader(const ClassRegistry& Registry, ReadErrorHandler OnError = {},
                FormTextLimits Limits = {});
    virtual ~TFormReader() = default;

    void ReadRootComponent(TComponent& Root, const std::vector<std::string>& Lines);

    // The error hook; the base version asks the handler (no handler: skip).
    virtual bool Error(const std::string& Message);

private:
    const ClassRegistry& registry_;
    ReadErrorHandler onError_;
    FormTextLimits limits_;
};

// Reads Strings into Root with a TFormReader; returns true.
bool StringsToComponent(TComponent& Root, const std::vector<std::string>& Strings,
                        const ClassRegistry& Registry, const ReadErrorHandler& OnError = {});

} // namespace ferro
