#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferro {

// A byte-string format: how the cipher's raw bytes are written as text and
// read back. Formats are stateless; one object can serve any number of
// threads.
class TDECFormat {
public:
    virtual ~TDECFormat() = default;
    virtual std::string Encode(std::string_view data) const = 0;
    virtual std::string Decode(std::string_view text) const = 0;
};

// Raw bytes in and out unchanged.
class TFormat_Copy final : public TDECFormat {
public:
    std::string Encode(std::string_view data) const override;
    std::string Decode(std::string_view text) const override;
};

// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "="
// padding, written on one line.
//
// Decoding is lenient and never fails: characters outside the alphabet are
// skipped (line breaks, blanks, anything else), the first "=" finishes its
// group and ends the input, a last group of 2 or 3 characters gives 1 or 2
// bytes and a lone last character gives nothing.
class TFormat_MIME64 final : public TDECFormat {
public:
    std::string Encode(std::string_view data) const override;
    std::string Decode(std::string_view text) const override;
};

// Base64 text decoded piece by piece, exactly as TFormat_MIME64::Decode
// decodes the whole text: a group of four may be split across pieces. After
// the first "=" the rest of the text is ignored (finished() is true).
class Mime64Decoder {
public:
    // Appends the bytes of the whole groups that this piece completes.
    void Decode(std::string_view text, std::string& out);
    // Appends the bytes of a short last group (2 or 3 characters).
    void Finish(std::string& out);
    bool finished() const { return finished_; }

private:
    std::uint32_t group_ = 0; // the sextets of the current group
    int count_ = 0;           // alphabet characters in the current group
    bool finished_ = false;
};

// Decodes Base64 text that `read` passes, piece by piece, to the callback it
// is called with; `write` gets each run of decoded bytes as it comes.
template <class Read, class Write>
void DecodeMime64Pieces(Read&& read, Write&& write) {
    Mime64Decoder decoder;
    std::string bytes;
    read([&](std::string_view text) {
        if (decoder.finished())
            return;
        bytes.clear();
        decoder.Decode(text, bytes);
        write(std::string_view(bytes));
    });
    bytes.clear();
    decoder.Finish(bytes);
    write(std::string_view(bytes));
}

// Base64 text in lines of 76 characters, produced piece by piece: bytes fed
// in any pieces give exactly the text of EncodeBase64Lines of their whole,
// except that each line ends with `lineBreak` (CR LF by default; an iOS
// terminal's reply takes the escaped form "\r\n" as four characters). Up to
// 56 bytes of an unfinished line wait inside until more come or Finish.
class Mime64LineEncoder {
public:
    explicit Mime64LineEncoder(std::string_view lineBreak = "\r\n") : lineBreak_(lineBreak) {}

    // Appends the lines that `data` completes.
    void Encode(std::string_view data, std::string& out);
    // Appends the last, shorter line (if any bytes are waiting).
    void Finish(std::string& out);
    // The length of the whole text of `bytes` bytes.
    std::size_t EncodedSize(std::uint64_t bytes) const;

private:
    void AppendLines(std::string_view whole, std::string& out) const;

    std::string lineBreak_;
    std::string pending_; // fewer than 57 bytes
};

// The Base64 text of data (alphabet and padding as TFormat_MIME64) in lines
// of 76 characters, every line followed by CR LF, the last one included;
// empty data gives empty text. Files travel to the terminals in this form.
std::string EncodeBase64Lines(std::string_view data);
// The same appended to `out`; data of whole lines (a multiple of 57 bytes)
// appended piece by piece gives the text of the whole.
void AppendBase64Lines(std::string& out, std::string_view data);

} // namespace ferro
