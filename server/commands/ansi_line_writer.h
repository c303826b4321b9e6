#pragma once

#include "shared/text/code_page.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ferro {

// The lines of a UTF-8 text fed in pieces of any size (the rows of "tbl",
// a text file published in ANSI): each line (split at CR LF, LF or CR; an
// empty text has none, and a last line break starts no line) followed by
// CR LF, in the ANSI code page, passed to `write` in blocks of about `block`
// bytes or more that end between whole characters. The same bytes as
// converting the whole text's lines at once.
class AnsiLineWriter {
public:
    AnsiLineWriter(const CodePage& codePage, std::function<void(std::string_view)> write,
                   std::size_t block = std::size_t{1} << 20)
        : codePage_(codePage), write_(std::move(write)), block_(block) {}

    void Feed(std::string_view text);
    void Finish();

    std::uint64_t lines() const { return lines_; }

private:
    void Flush(bool all);

    const CodePage& codePage_;
    std::function<void(std::string_view)> write_;
    std::size_t block_;
    std::string pending_; // UTF-8 not converted yet
    std::uint64_t lines_ = 0;
    bool lineOpen_ = false; // characters after the last line break
    bool afterCr_ = false;  // the last character was a CR
};

} // namespace ferro
