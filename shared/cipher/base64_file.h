#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ferro {

class TemporaryFile;

// Files to and from Base64 text in pieces, so that neither side is held
// twice.

// Appends the Base64 lines of a file's bytes (Mime64LineEncoder: 76
// characters a line, each followed by `lineBreak`), read in pieces; `out`
// is grown once, to the whole length, first. Throws std::system_error
// ("Cannot open file ..." / "Cannot read file ...").
void AppendFileBase64Lines(std::string& out, const std::string& path,
                           std::string_view lineBreak = "\r\n");
// The same as a new text.
std::string EncodeFileBase64Lines(const std::string& path, std::string_view lineBreak = "\r\n");

// Base64 text decoded into a file piece by piece, so that the decoded bytes
// are never held whole: the same bytes as TFormat_MIME64::Decode of the
// whole text (characters outside the alphabet skipped, the first "=" ends
// it).
void DecodeBase64ToFile(std::string_view text, TemporaryFile& file,
                        std::size_t pieceSize = std::size_t{4} << 20);

} // namespace ferro
