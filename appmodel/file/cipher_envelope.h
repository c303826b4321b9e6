#pragma once

// The cipher envelope of app files: "EncKes" followed by the Base64 text of
// the enciphered content (the text with CR LF after every line, in the ANSI
// code page). The envelope password is part of the stored format (every
// envelope so far uses the default below); it is a setting of the caller so
// that it never has to live in code alone. An app file's FilePassword only
// decides that the envelope is used.

#include "shared/text/code_page.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

inline constexpr std::string_view kEnvelopeMarker = "EncKes";
// The password of the envelopes that the design tool and the terminals use.
inline constexpr std::string_view kDefaultEnvelopePassword = "tqvo";

// Content that is neither form-file text nor sectioned text after
// deciphering: "Invalid file format.".
class EInvalidFileFormat : public std::runtime_error {
public:
    EInvalidFileFormat() : std::runtime_error("Invalid file format.") {}
};

// Whether the first line makes an envelope (the marker, letter case
// counting).
bool IsEnvelope(const std::vector<std::string>& Lines);

// The one line of the envelope of Text (UTF-8, converted to Page).
std::string EncloseInEnvelope(std::string_view Text, const CodePage& Page,
                              std::string_view Password = kDefaultEnvelopePassword);

// The lines of the envelope's content: the lines joined with CR LF (one
// after the last too), without the marker, deciphered and read back from
// Page, split into lines again. Content whose first line begins neither with
// "object TKestrumFile" nor with "global begin" raises EInvalidFileFormat;
// damaged Base64 raises the cipher's error.
std::vector<std::string> OpenEnvelope(const std::vector<std::string>& Lines, const CodePage& Page,
                                      std::string_view Password = kDefaultEnvelopePassword);

} // namespace ferro
