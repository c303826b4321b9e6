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
    // Cut before a byte that starts a character: the converter reads every
    // character, and every malformed sequence, alike on both sides.
    std::size_t cut = pending_.size();
    if (!all && cut > 0 && static_cast<unsigned char>(pending_.back()) >= 0x80) {
        --cut;
        while (cut > 0 && (static_cast<unsigned char>(pending_[cut]) & 0xC0) == 0x80)
            --cut;
    }
    if (cut == 0)
        return;
    write_(codePage_.ToAnsi(std::string_view(pending_).substr(0, cut)));
    pending_.erase(0, cut);
}

} // namespace ferro
