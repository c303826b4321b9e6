/*
 * Wraps app text in a one-line envelope and opens it again. The text is converted to the code
 * page's ANSI form and encrypted with the password behind kEnvelopeMarker. OpenEnvelope reverses
 * these steps and accepts the result only when it starts like form-file or sectioned text.
 */
#include "appmodel/file/cipher_envelope.h"

#include "appmodel/file/sectioned_text_writer.h"
#include "shared/cipher/cipher_routines.h"
#include "shared/text/string_utils.h"

namespace ferro {

bool IsEnvelope(const std::vector<std::string>& Lines) {
    return !Lines.empty() && Lines.front().starts_with(kEnvelopeMarker);
}

std::string EncloseInEnvelope(std::string_view Text, const CodePage& Page,
                              std::string_view Password) {
    std::string line(kEnvelopeMarker);
    line += EncryptMIME64(Page.ToAnsi(Text), Password);
    return line;
}

std::vector<std::string> OpenEnvelope(const std::vector<std::string>& Lines, const CodePage& Page,
                                      std::string_view Password) {
    // The lines are joined back into one text so that everything after the marker is decrypted as
    // a whole.
    std::string text = LinesToText(Lines);
    // Cutting at the smaller of the size and the marker length gives an empty cipher for text
    // shorter than the marker, instead of an out-of-range error.
    std::string_view cipher =
        std::string_view(text).substr(std::min(text.size(), kEnvelopeMarker.size()));
    std::string plain = Page.FromAnsi(DecryptMIME64(Page.ToAnsi(cipher), Password));
    std::vector<std::string> content = SplitLines(plain);
    // Decrypted text that starts like neither form raises EInvalidFileFormat, as the enveloped
    // junk in the storage tests shows.
    if (content.empty() || (!content.front().starts_with("object TKestrumFile") &&
                            !content.front().starts_with("global begin")))
        throw EInvalidFileFormat();
    return content;
}

} // namespace ferro
