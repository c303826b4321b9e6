/*
 * Turns a file into Base64 lines, either whole into one string or a piece at a time through
 * FileBase64LineReader, and decodes Base64 text into a temporary file in pieces. Both encoders
 * read pieces that are whole multiples of 57 bytes, the input of one 76-character line, so the
 * line encoder never holds bytes back between pieces.
 */
#include "shared/cipher/base64_file.h"

#include "shared/cipher/mime64.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/temporary_file.h"
#include "shared/platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferro {

void AppendFileBase64Lines(std::string& out, const std::string& path, std::string_view lineBreak) {
    const RegularFile file = OpenRegularFile(path);
    const auto size = static_cast<std::uint64_t>(file.status.st_size);
    Mime64LineEncoder encoder(lineBreak);
    out.reserve(out.size() + encoder.EncodedSize(size));
    // Whole lines per piece, so that no byte waits inside the encoder; no
    // further than the size it had when opened.
    ReadFileBlocks(file.fd.get(), 0, size, std::size_t{57} * 16384,
                   [&](std::string_view piece) { encoder.Encode(piece, out); });
    encoder.Finish(out);
}

std::string EncodeFileBase64Lines(const std::string& path, std::string_view lineBreak) {
    std::string out;
    AppendFileBase64Lines(out, path, lineBreak);
    return out;
}

FileBase64LineReader::FileBase64LineReader(const std::string& path, std::string_view lineBreak)
    : file_(path), encoder_(lineBreak) {
    size_ = encoder_.EncodedSize(file_.size());
}

// Encodes the next whole lines' worth of the file (or its end).
void FileBase64LineReader::Fill() {
    // Drops the part already handed out before adding more, so ready_ holds only about one piece's
    // text at a time.
    ready_.erase(0, readyAt_);
    readyAt_ = 0;
    if (finished_)
        return;
    // 2048 lines of 57 bytes: 116736 bytes are read per fill.
    constexpr std::size_t kPiece = std::size_t{57} * 2048;
    bytes_.clear();
    file_.ReadNext(bytes_, kPiece);
    encoder_.Encode(bytes_, ready_);
    // The encoder's closing text is added only once every measured byte has been read.
    if (file_.left() == 0) {
        encoder_.Finish(ready_);
        finished_ = true;
    }
}

void FileBase64LineReader::Read(std::string& out, std::size_t maxBytes) {
    while (maxBytes > 0) {
        if (readyAt_ == ready_.size()) {
            if (finished_)
                return;
            Fill();
            continue;
        }
        const std::size_t n = std::min(maxBytes, ready_.size() - readyAt_);
        out.append(ready_, readyAt_, n);
        readyAt_ += n;
        maxBytes -= n;
    }
}

void DecodeBase64ToFile(std::string_view text, TemporaryFile& file, std::size_t pieceSize) {
    // At least 4 characters a piece; the loop stops once the decoder reports it has finished, so
    // text after its end mark is never passed on.
    pieceSize = std::max<std::size_t>(4, pieceSize);
    Mime64Decoder decoder;
    std::string bytes;
    for (std::size_t at = 0; at < text.size() && !decoder.finished(); at += pieceSize) {
        bytes.clear();
        decoder.Decode(text.substr(at, pieceSize), bytes);
        file.Write(bytes);
    }
    bytes.clear();
    // Writes whatever the decoder still holds after the last piece.
    decoder.Finish(bytes);
    file.Write(bytes);
}

} // namespace ferro
