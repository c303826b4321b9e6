#include "shared/platform/text_line_reader.h"

#include "shared/platform/file_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

// The file of a reader: a regular file only, opened without waiting, so
// that a FIFO or a device at the path (or a link to one) holds no reader.
// A measured content that is no regular file now has changed.
RegularFile OpenForReading(const std::string& path, bool checked) {
    try {
        return OpenRegularFile(path);
    } catch (const NotRegularFileError&) {
        if (checked)
            throw ContentChangedError(path);
        throw;
    }
}

} // namespace

TextLineReader::TextLineReader(const std::string& path, const CodePage& codePage,
                               std::size_t blockSize)
    : TextLineReader(path, codePage, nullptr, blockSize) {}

TextLineReader::TextLineReader(const std::string& path, const CodePage& codePage,
                               std::shared_ptr<const BlockDigests> content, std::size_t blockSize)
    : path_(path), codePage_(codePage), content_(std::move(content)) {
    RegularFile file = OpenForReading(path, content_ != nullptr);
    fd_ = std::move(file.fd);
    // Bytes beyond the content, or appended after the open, are not read.
    size_ = content_ ? content_->Size() : static_cast<std::uint64_t>(file.status.st_size);
    buffer_.resize(std::max<std::size_t>(blockSize, 4));
    Start();
    bom_ = DetectBom(std::string_view(buffer_.data(), end_));
    unit_ = bom_ == TextBom::Utf16LE || bom_ == TextBom::Utf16BE ? 2 : 1;
    pos_ = BomLength(bom_);
}

void TextLineReader::Start() {
    pos_ = end_ = 0;
    base_ = 0;
    eof_ = false;
    while (end_ < 3 && Fill()) {
    }
}

bool TextLineReader::Fill() {
    if (eof_)
        return false;
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        base_ += static_cast<std::int64_t>(pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    const auto at = static_cast<std::uint64_t>(base_) + end_;
    std::size_t want = buffer_.size() - end_;
    if (content_) {
        // Whole blocks of the content.
        constexpr std::size_t kBlock = BlockDigests::kBlockSize;
        if (want < kBlock)
            buffer_.resize(std::max(end_ + kBlock, end_ == buffer_.size() ? 2 * end_ : 0));
        want = (buffer_.size() - end_) / kBlock * kBlock;
    } else if (want == 0) {
        buffer_.resize(buffer_.size() * 2); // one line longer than the buffer
        want = buffer_.size() - end_;
    }
    // Up to the content's end, or the size the file had when opened.
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - std::min(size_, at)));
    if (want == 0) {
        eof_ = true;
        return false;
    }
    const std::size_t got = ReadAt(buffer_.data() + end_, want, at);
    if (got == 0) {
        eof_ = true;
        return false;
    }
    end_ += got;
    return true;
}

std::size_t TextLineReader::ReadAt(char* to, std::size_t size, std::uint64_t at) {
    const ssize_t n = ReadFileAt(fd_.get(), to, size, at);
    if (n < 0)
        throw FileError(errno, "Cannot read file", path_);
    const auto got = static_cast<std::size_t>(n);
    // A file that ends before the content does is not that content.
    if (content_ && (got != size || !content_->Matches(at, std::string_view(to, got))))
        throw ContentChangedError(path_);
    return got;
}

bool TextLineReader::IsUnit(std::size_t at, char c) const {
    if (unit_ == 1)
        return buffer_[at] == c;
    if (at + 2 > end_)
        return false;
    return bom_ == TextBom::Utf16LE ? buffer_[at] == c && buffer_[at + 1] == '\0'
                                    : buffer_[at] == '\0' && buffer_[at + 1] == c;
}

std::size_t TextLineReader::FindBreak(std::size_t from) const {
    const char* data = buffer_.data();
    if (unit_ == 1) {
        // The library's vector searches, over growing windows, so that a
        // file with only one kind of line break is not searched to its end
        // for the other kind at every line.
        std::size_t window = 256;
        for (std::size_t start = from; start < end_; start += window, window *= 2) {
            const std::size_t length = std::min(window, end_ - start);
            const void* lf = std::memchr(data + start, '\n', length);
            const std::size_t lfLength =
                lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - (data + start))
                   : length;
            if (const void* cr = std::memchr(data + start, '\r', lfLength))
                return static_cast<std::size_t>(static_cast<const char*>(cr) - data);
            if (lf)
                return static_cast<std::size_t>(static_cast<const char*>(lf) - data);
        }
        return end_;
    }
    const std::size_t low = bom_ == TextBom::Utf16LE ? 0 : 1;
    for (std::size_t i = from; i + 2 <= end_; i += 2)
        if (data[i + 1 - low] == '\0' && (data[i + low] == '\n' || data[i + low] == '\r'))
            return i;
    return end_;
}

bool TextLineReader::NextRaw(std::string_view& line) {
    std::size_t scanFrom = pos_;
    for (;;) {
        const std::size_t found = FindBreak(scanFrom);
        if (found < end_) {
            const bool cr = IsUnit(found, '\r');
            if (cr && found + 2 * unit_ > end_ && !eof_) {
                // Whether an LF follows decides where the next line starts.
                const std::size_t offset = found - pos_;
                Fill();
                scanFrom = pos_ + offset;
                continue;
            }
            line = std::string_view(buffer_.data() + pos_, found - pos_);
            std::size_t next = found + unit_;
            if (cr && next + unit_ <= end_ && IsUnit(next, '\n'))
                next += unit_;
            pos_ = next;
            return true;
        }
        if (!eof_) {
            const std::size_t pending = end_ - pos_;
            const std::size_t offset = pending - pending % unit_;
            Fill();
            scanFrom = pos_ + offset;
            continue;
        }
        if (pos_ >= end_)
            return false;
        line = std::string_view(buffer_.data() + pos_, end_ - pos_);
        pos_ = end_;
        return true;
    }
}

std::int64_t TextLineReader::Skip(std::int64_t count) {
    std::int64_t skipped = 0;
    std::string_view line;
    while (skipped < count && NextRaw(line))
        ++skipped;
    return skipped;
}

bool TextLineReader::NextBytes(std::string_view& bytes, std::size_t max) {
    while (pos_ >= end_)
        if (!Fill())
            return false;
    const std::size_t n = std::min(max, end_ - pos_);
    bytes = std::string_view(buffer_.data() + pos_, n);
    pos_ += n;
    return true;
}

bool TextLineReader::SkipUnit(char c) {
    while (end_ - pos_ < unit_)
        if (!Fill())
            return false;
    if (!IsUnit(pos_, c))
        return false;
    pos_ += unit_;
    return true;
}

void TextLineReader::Rewind() {
    Start();
    pos_ = BomLength(bom_);
}

bool TextLineReader::SeekToLineStart(std::int64_t position) {
    const auto start = static_cast<std::int64_t>(BomLength(bom_));
    if (position < start || (position - start) % static_cast<std::int64_t>(unit_) != 0)
        return false;
    if (content_ && static_cast<std::uint64_t>(position) > content_->Size())
        return false;
    if (position > start) {
        // The unit before must end a line, and the one at `position` must not
        // be the LF of a CR LF.
        // (Of a measured content, only the units that belong to it.)
        char units[4] = {};
        const bool atEnd =
            content_ && static_cast<std::uint64_t>(position) + unit_ > content_->Size();
        const ssize_t got = ReadFileAt(fd_.get(), units, atEnd ? unit_ : 2 * unit_,
                                       static_cast<std::uint64_t>(position) - unit_);
        if (got < static_cast<ssize_t>(unit_))
            return false;
        const std::string_view before(units, unit_);
        const bool cr = EndsWithUnit(before, '\r');
        if (!cr && !EndsWithUnit(before, '\n'))
            return false;
        if (cr && got == static_cast<ssize_t>(2 * unit_) &&
            EndsWithUnit(std::string_view(units + unit_, unit_), '\n'))
            return false;
    }
    pos_ = end_ = 0;
    eof_ = false;
    if (!content_) {
        base_ = position;
        return true;
    }
    // A checked reader reads the block that holds `position`, checked
    // whole, and passes over its bytes before `position`.
    constexpr std::size_t kBlock = BlockDigests::kBlockSize;
    base_ = position - position % static_cast<std::int64_t>(kBlock);
    const auto size = static_cast<std::size_t>(
        std::min<std::uint64_t>(kBlock, content_->Size() - static_cast<std::uint64_t>(base_)));
    if (buffer_.size() < size)
        buffer_.resize(size);
    end_ = ReadAt(buffer_.data(), size, static_cast<std::uint64_t>(base_));
    pos_ = static_cast<std::size_t>(position - base_);
    return true;
}

void TextLineReader::SetBlockSize(std::size_t blockSize) {
    buffer_.erase(0, pos_);
    base_ += static_cast<std::int64_t>(pos_);
    end_ -= pos_;
    pos_ = 0;
    buffer_.resize(std::max({blockSize, end_, std::size_t{4}}));
    buffer_.shrink_to_fit();
}

bool TextLineReader::EndsWithUnit(std::string_view bytes, char c) const {
    if (bytes.size() < unit_)
        return false;
    const std::string_view last = bytes.substr(bytes.size() - unit_);
    if (unit_ == 1)
        return last[0] == c;
    return bom_ == TextBom::Utf16LE ? last[0] == c && last[1] == '\0'
                                    : last[0] == '\0' && last[1] == c;
}

bool TextLineReader::AtEnd() {
    // Any byte left is a line, an empty one before a last line break too.
    while (pos_ >= end_)
        if (!Fill())
            return true;
    return false;
}

std::string TextLineReader::Decode(std::string_view raw) const {
    return codePage_.DecodeBody(bom_, raw);
}

std::string_view TextLineReader::RawLineBreak() const {
    using namespace std::string_view_literals;
    switch (bom_) {
    case TextBom::Utf16LE:
        return "\r\0\n\0"sv;
    case TextBom::Utf16BE:
        return "\0\r\0\n"sv;
    case TextBom::Utf8:
    case TextBom::None:
        break;
    }
    return "\r\n"sv;
}

std::int64_t TextLineReader::CharCount(std::string_view raw) const {
    switch (bom_) {
    case TextBom::None:
        return static_cast<std::int64_t>(raw.size());
    case TextBom::Utf16LE:
    case TextBom::Utf16BE:
        return static_cast<std::int64_t>((raw.size() + 1) / 2);
    case TextBom::Utf8:
        break;
    }
    std::int64_t units = 0;
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            ++units; // a lead byte or a single one
        if (byte >= 0xF0)
            ++units; // a character beyond U+FFFF is a surrogate pair
    }
    return units;
}

bool TextLineReader::SameLineForm(const TextLineReader& a, const TextLineReader& b) {
    // The code page maps every byte to a character of its own, so equal
    // bytes and equal texts go together; UTF-8 is taken as it stands.
    return a.bom_ == b.bom_ &&
           (a.bom_ != TextBom::None || a.codePage_.Name() == b.codePage_.Name());
}

bool TextLineReader::SameLine(const TextLineReader& a, std::string_view lineA,
                              const TextLineReader& b, std::string_view lineB) {
    if (SameLineForm(a, b))
        return lineA == lineB;
    return a.Decode(lineA) == b.Decode(lineB);
}

} // namespace ferro
