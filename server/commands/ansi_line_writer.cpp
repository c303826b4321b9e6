#include "server/commands/ansi_line_writer.h"

namespace ferro {

void AnsiLineWriter::Feed(std::string_view text) {
    std::size_t at = 0;
    if (afterCr_ && !text.empty()) {
        // The LF of a CR LF that the last piece cut.
        if (text.front() == '\n')
            at = 1;
        afterCr_ = false;
    }
    while (at < text.size()) {
        const std::size_t brk = text.find_first_of("\r\n", at);
        const std::size_t end = brk == std::string_view::npos ? text.size() : brk;
        if (end > at) {
            pending_.append(text.substr(at, end - at));
            lineOpen_ = true;
        }
        if (brk == std::string_view::npos)
            break;
        pending_ += "\r\n";
        ++lines_;
        lineOpen_ = false;
        at = brk + 1;
        if (text[brk] == '\r') {
            if (at == text.size())
                afterCr_ = true;
            else if (text[at] == '\n')
                ++at;
        }
    }
    if (pending_.size() >= block_)
        Flush(false);
}

void AnsiLineWriter::Finish() {
    if (lineOpen_) {
        pending_ += "\r\n";
        ++lines_;
        lineOpen_ = false;
    }
    Flush(true);
}

void AnsiLineWriter::Flush(bool all) {
    // Cut before the last character when it may be unfinished: a lead byte
    // among the last three bytes. No character is longer than four bytes,
    // and the converter reads every other byte, a continuation byte that
    // no lead byte claims included, as a character (or "?") of its own, so
    // at most three bytes wait, whatever the text holds.
    std::size_t cut = pending_.size();
    if (!all) {
        for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
            const auto byte = static_cast<unsigned char>(pending_[pending_.size() - back]);
            if (byte < 0x80)
                break;
            if (byte >= 0xC0) {
                cut = pending_.size() - back;
                break;
            }
        }
    }
    if (cut == 0)
        return;
    write_(codePage_.ToAnsi(std::string_view(pending_).substr(0, cut)));
    pending_.erase(0, cut);
}

} // namespace ferro
