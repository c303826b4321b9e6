#pragma once

#include "shared/platform/block_digests.h"
#include "shared/platform/unique_fd.h"
#include "shared/text/code_page.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ferro {

// Reads a text file line by line in blocks, so that a file of any size is
// never held in memory. A byte order mark selects UTF-8, UTF-16
// little-endian or UTF-16 big-endian; a file without one is in the ANSI code
// page. Lines break at CR LF, LF or CR; a line break at the end of the file
// adds no empty line. Lines come as raw bytes in the file's own encoding,
// without their line break; Decode turns such bytes into UTF-8 exactly as
// CodePage::DecodeText turns the whole file.
class TextLineReader {
public:
    static constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 20;

    // Opens the file as OpenRegularFile does (a FIFO or a device is neither
    // waited on nor read) and reads it as far as its size when opened;
    // throws std::system_error naming it when it cannot be opened or read,
    // NotRegularFileError when it is no regular file.
    TextLineReader(const std::string& path, const CodePage& codePage,
                   std::size_t blockSize = kDefaultBlockSize);
    // A reader of one measured content of the file: the file is read only
    // as far as the content's size (bytes beyond it are not part of it) and
    // in the content's blocks, each checked against its digest before any
    // of its bytes is used. A block that differs, a file that ends before
    // the content does, or one that is no regular file when it is opened (a
    // FIFO or a device, never waited on) throws ContentChangedError naming
    // the file.
    TextLineReader(const std::string& path, const CodePage& codePage,
                   std::shared_ptr<const BlockDigests> content,
                   std::size_t blockSize = kDefaultBlockSize);
    TextLineReader(const TextLineReader&) = delete;
    TextLineReader& operator=(const TextLineReader&) = delete;
    TextLineReader(TextLineReader&&) = default;
    TextLineReader& operator=(TextLineReader&&) = default;

    TextBom Encoding() const { return bom_; }

    // The next line's bytes; valid until the next call. False at the end.
    bool NextRaw(std::string_view& line);
    // Passes over up to `count` lines; returns how many there were.
    std::int64_t Skip(std::int64_t count);
    // Whether no line is left.
    bool AtEnd();

    // Byte access for bulk compares. NextBytes gives up to `max` of the
    // unread bytes (valid until the next call) and counts them as read;
    // false at the end. SkipUnit reads the next code unit when it is `c`.
    // Rewind goes back to the first line.
    bool NextBytes(std::string_view& bytes, std::size_t max);
    bool SkipUnit(char c);
    void Rewind();
    // The position in the file of the first unread byte.
    std::int64_t Position() const { return base_ + static_cast<std::int64_t>(pos_); }
    // Goes on reading at `position` when a line begins there: the start of
    // the text, or a place right after a line break that is not between
    // the CR and the LF of a CR LF. False, with nothing changed, otherwise.
    bool SeekToLineStart(std::int64_t position);
    // Reads on in blocks of `blockSize` (a reader kept for long holds less);
    // the bytes read and not yet used stay.
    void SetBlockSize(std::size_t blockSize);
    // The open file, for a look at its status.
    int FileDescriptor() const { return fd_.get(); }
    // Whether the reader reads a measured content, each block checked.
    bool Checked() const { return content_ != nullptr; }

    // Block access for readers that find the line breaks themselves.
    // Pending gives the bytes read and not yet used (valid until the next
    // call of a non-const member), Consume uses the first `n` of them, and
    // ReadMore reads more behind them (they stay pending); false once the
    // end of the file is reached, after which Exhausted is true and the
    // pending bytes are the last ones.
    std::string_view Pending() const { return std::string_view(buffer_).substr(pos_, end_ - pos_); }
    void Consume(std::size_t n) { pos_ += std::min(n, end_ - pos_); }
    bool ReadMore() { return Fill(); }
    bool Exhausted() const { return eof_; }
    const CodePage& Codes() const { return codePage_; }

    // Whether `bytes` end with the code unit `c` of this file's encoding.
    bool EndsWithUnit(std::string_view bytes, char c) const;

    // Raw bytes of this file's encoding (whole lines, with or without raw
    // line breaks between them) as UTF-8.
    std::string Decode(std::string_view raw) const;
    std::string Decode(std::string&& raw) const {
        return codePage_.DecodeBody(bom_, std::move(raw));
    }
    // CR LF in this file's encoding.
    std::string_view RawLineBreak() const;
    // The length of a raw line in characters as the terminals count them:
    // UTF-16 code units (a character beyond U+FFFF counts 2).
    std::int64_t CharCount(std::string_view raw) const;

    // Whether two raw lines of these readers are equal exactly when their
    // decoded texts are, so that raw bytes may be compared.
    static bool SameLineForm(const TextLineReader& a, const TextLineReader& b);
    // Whether a line of `a` and one of `b` hold the same text.
    static bool SameLine(const TextLineReader& a, std::string_view lineA, const TextLineReader& b,
                         std::string_view lineB);

private:
    // Reads more of the file behind the unread part; false at the end.
    bool Fill();
    // Reads `size` bytes at `at` (fewer where the file ends); those of a
    // checked reader are checked, and must all be there.
    std::size_t ReadAt(char* to, std::size_t size, std::uint64_t at);
    // The position of the first CR or LF unit in [from, end_), or end_.
    std::size_t FindBreak(std::size_t from) const;
    bool IsUnit(std::size_t at, char c) const;
    // Reads the first bytes, up to the end of the byte order mark.
    void Start();

    std::string path_;
    CodePage codePage_;
    UniqueFd fd_;
    // Of a checked reader; base_ + end_ then always is the start of one of
    // its blocks (or its end).
    std::shared_ptr<const BlockDigests> content_;
    std::uint64_t size_ = 0; // read no further: the content's or the opened file's size
    TextBom bom_ = TextBom::None;
    std::size_t unit_ = 1; // bytes per code unit
    std::string buffer_;
    std::int64_t base_ = 0; // position in the file of buffer_[0]
    std::size_t pos_ = 0;   // first unread byte
    std::size_t end_ = 0;   // end of the bytes read
    bool eof_ = false;
};

} // namespace ferro
