#pragma once

#include "shared/cipher/mime64.h"
#include "shared/platform/measured_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferro {

class TemporaryFile;

// Files to and from Base64 text in pieces, so that neither side is held
// twice.

// Appends the Base64 lines of a file's bytes (Mime64LineEncoder: 76
// characters a line, each followed by `lineBreak`), read in pieces as far
// as its size when opened (OpenRegularFile); `out` is grown once, to the
// whole length, first. Throws std::system_error ("Cannot open file ..." /
// "Cannot read file ...", NotRegularFileError).
void AppendFileBase64Lines(std::string& out, const std::string& path,
                           std::string_view lineBreak = "\r\n");
// The same as a new text.
std::string EncodeFileBase64Lines(const std::string& path, std::string_view lineBreak = "\r\n");

// The text of AppendFileBase64Lines made a piece at a time, so that it is
// never held whole: the file is opened and measured at once, and exactly
// those bytes are read (MeasuredFileReader: the text that ends the file is
// given only when the bytes read are the ones measured). Throws
// std::system_error ("Cannot open file ..." / "Cannot read file ..."; also
// when the file has become shorter) and FileChangedError (rewritten in
// place meanwhile).
class FileBase64LineReader {
public:
    explicit FileBase64LineReader(const std::string& path, std::string_view lineBreak = "\r\n");
    FileBase64LineReader(const FileBase64LineReader&) = delete;
    FileBase64LineReader& operator=(const FileBase64LineReader&) = delete;

    // The length of the whole text.
    std::uint64_t size() const { return size_; }
    // Appends the next characters, at most maxBytes (fewer only at the end).
    void Read(std::string& out, std::size_t maxBytes);

private:
    void Fill();

    MeasuredFileReader file_;
    std::uint64_t size_ = 0;
    Mime64LineEncoder encoder_;
    std::string ready_; // encoded text not given yet, from readAt_
    std::size_t readyAt_ = 0;
    std::string bytes_;
    bool finished_ = false;
};

// Base64 text decoded into a file piece by piece, so that the decoded bytes
// are never held whole: the same bytes as TFormat_MIME64::Decode of the
// whole text (characters outside the alphabet skipped, the first "=" ends
// it).
void DecodeBase64ToFile(std::string_view text, TemporaryFile& file,
                        std::size_t pieceSize = std::size_t{4} << 20);

} // namespace ferro
