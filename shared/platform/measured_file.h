#pragma once

#include "shared/platform/content_digest.h"
#include "shared/platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace ferro {

// The bytes of a file for a reply that is sent while the file is read, so
// that the reply is never held whole, yet holds one version of the file.
//
// The file is opened and measured at once: its size, and a digest of its
// bytes (ContentDigest) read through once. While the reply is sent its
// bytes are read again in order, a piece at a time, digested as they go;
// the piece that ends the file is given only when the bytes read are the
// ones measured. A file that has become shorter, or was rewritten in place
// meanwhile (even with the same length, within one tick of its clock,
// which its change time could miss), throws instead, so that the reply is
// cut short rather than arrive whole with bytes of two versions. Nothing is
// held between pieces but the digests: a client that reads slowly costs the
// piece it has not taken.
class MeasuredFileReader {
public:
    // Opens the file as OpenRegularFile does, so that a FIFO or a device is
    // neither waited on nor read. Throws std::system_error: "Cannot open
    // file ..." / "Cannot read file ...", and NotRegularFileError.
    explicit MeasuredFileReader(std::string path);

    std::uint64_t size() const { return size_; }
    std::uint64_t left() const { return size_ - read_; }
    // Appends the next min(maxBytes, left()) bytes. Throws std::system_error
    // "Cannot read file ..." when they cannot be read (the file has become
    // shorter), and FileChangedError when they end the file and the file
    // is not the one measured; `out` is then as it was.
    void ReadNext(std::string& out, std::size_t maxBytes);

private:
    std::string path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::uint64_t read_ = 0;
    std::uint64_t measured_ = 0; // digest of the measuring read
    ContentDigest sent_;         // of the bytes read since
};

// What a reply made from a file throws when the file is found to have
// changed between measuring it and sending it.
class FileChangedError : public std::runtime_error {
public:
    explicit FileChangedError(const std::string& path)
        : std::runtime_error("The file " + path + " changed while it was sent") {}
};

} // namespace ferro
