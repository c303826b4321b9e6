/*
 * Runs a block cipher in nine modes over messages that may arrive in several calls; the subclass
 * supplies the cipher itself through InitKey, EncodeBlock and DecodeBlock. One heap block holds,
 * in order, the initialisation vector, the feedback register, a scratch block, the key-dependent
 * working data and optionally a saved copy of that data. Init fills the block, Encode and Decode
 * advance the feedback register, Done rewinds it to the vector, and Protect wipes it. A state
 * field enforces the call order: Init first, then calls in one direction, until a short tail or an
 * ECB remainder closes the message; Done or Init opens the next one. The stream and file helpers
 * feed chunks through the same Encode and Decode.
 */
#include "shared/cipher/dec_cipher.h"

#include "shared/platform/atomic_file.h"
#include "shared/platform/file_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <streambuf>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

// Stores through a volatile pointer so that the compiler keeps the writes
// even when the memory is freed right after.
void FillVolatile(unsigned char* p, std::size_t n, unsigned char value) {
    volatile unsigned char* v = p;
    for (std::size_t i = 0; i < n; ++i)
        v[i] = value;
}

// Four passes over memory that held key material.
void WipeMemory(unsigned char* p, std::size_t n) {
    for (const unsigned char value : {0x55, 0xAA, 0xFF, 0x00})
        FillVolatile(p, n, value);
}

// A heap buffer that is wiped before it is freed.
class WipedBuffer {
public:
    explicit WipedBuffer(std::size_t size)
        : data_(std::make_unique<unsigned char[]>(size)), size_(size) {}
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    // Only one zero pass here, where WipeMemory gives the cipher's working block four; a zero-size
    // buffer writes nothing.
    ~WipedBuffer() { FillVolatile(data_.get(), size_, 0); }
    unsigned char* get() { return data_.get(); }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t size_;
};

// Smallest multiple of `multiple` not below `value`, e.g. 13 with 8 gives (13 + 7) / 8 * 8 = 16,
// and 8192 with 8 stays 8192; `multiple` must not be zero, which the constructor's BlockSize check
// ensures for every call here.
std::size_t RoundUp(std::size_t value, std::size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

std::string_view CipherModeName(TCipherMode mode) {
    switch (mode) {
    case TCipherMode::cmCTSx:
        return "cmCTSx";
    case TCipherMode::cmCBCx:
        return "cmCBCx";
    case TCipherMode::cmCFB8:
        return "cmCFB8";
    case TCipherMode::cmCFBx:
        return "cmCFBx";
    case TCipherMode::cmOFB8:
        return "cmOFB8";
    case TCipherMode::cmOFBx:
        return "cmOFBx";
    case TCipherMode::cmCFS8:
        return "cmCFS8";
    case TCipherMode::cmCFSx:
        return "cmCFSx";
    case TCipherMode::cmECBx:
        return "cmECBx";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

TDECCipher::TDECCipher(const TCipherContext& context)
    : keySize_(static_cast<std::size_t>(context.KeySize)),
      blockSize_(static_cast<std::size_t>(context.BlockSize)),
      bufferSize_(static_cast<std::size_t>(context.BufferSize)),
      userSize_(static_cast<std::size_t>(context.UserSize)), userSave_(context.UserSave) {
    // Only contexts whose mode block equals the cipher block are accepted, since the modes size
    // their loops by bufferSize_ while EncodeBlock is passed blockSize_.
    if (context.BlockSize <= 0 || context.BufferSize != context.BlockSize || context.UserSize < 0 ||
        context.KeySize < 0)
        throw std::logic_error("unsupported cipher context");
    // Layout: vector at 0, feedback at bufferSize_, scratch at 2 * bufferSize_, working data at 3
    // * bufferSize_, saved copy right after it; e.g. 8-byte blocks with 100 bytes of working data
    // and UserSave give 24 + 100 + 100 = 224 bytes.
    userOffset_ = 3 * bufferSize_;
    dataSize_ = userSize_ + 3 * bufferSize_ + (userSave_ ? userSize_ : 0);
    data_ = std::make_unique<unsigned char[]>(dataSize_);
    chunkSize_ = RoundUp(kDefaultStreamChunkSize, blockSize_);
    // The qualified call names the base version, which is what runs here anyway while the derived
    // part does not exist yet; it starts the object in csNew with its block wiped.
    TDECCipher::Protect();
}

TDECCipher::~TDECCipher() {
    // Wipes the key material before data_ frees it.
    TDECCipher::Protect();
}

void TDECCipher::Protect() {
    state_ = TCipherState::csNew;
    // Resetting bufferIndex_ makes a later block-stream message start on a fresh key block.
    bufferIndex_ = 0;
    WipeMemory(data_.get(), dataSize_);
}

void TDECCipher::SetMode(TCipherMode mode) {
    // Same mode: a running message continues untouched.
    if (mode == mode_)
        return;
    // Only a message in progress needs finishing; csNew has no key, and csInitialized or csDone
    // already stand at the vector.
    if (state_ == TCipherState::csEncode || state_ == TCipherState::csDecode ||
        state_ == TCipherState::csPadded)
        Done();
    mode_ = mode;
}

std::string TDECCipher::InitVector() const {
    // A copy of the first register of data_; it and Feedback read all zeros after Protect.
    return std::string(reinterpret_cast<const char*>(data_.get()), bufferSize_);
}

std::string TDECCipher::Feedback() const {
    return std::string(reinterpret_cast<const char*>(data_.get() + bufferSize_), bufferSize_);
}

void TDECCipher::SetStreamChunkSize(std::size_t size) {
    // Any size is rounded up to whole blocks so the block modes see full blocks in every stream
    // chunk but the last; otherwise a chunk ending mid-block would pad the message and the next
    // chunk would be refused.
    chunkSize_ = RoundUp(size == 0 ? kDefaultStreamChunkSize : size, blockSize_);
}

void TDECCipher::Init(const void* key, std::size_t size, const void* iVector,
                      std::size_t iVectorSize, std::uint8_t iFiller) {
    // Wipes first, so a rejected key or vector leaves the object in csNew with no old key in
    // memory.
    Protect();
    if (size > keySize_)
        throw EDECException("Keymaterial is too large for use (Security Issue)");
    if (iVectorSize > bufferSize_)
        throw EDECException("Initvector is too large for use (Security Issue)");
    InitKey(static_cast<const unsigned char*>(key), size);
    // Keeps a pristine copy of the working data, which the vector step below and Done copy back.
    if (userSave_)
        std::memcpy(UserSave(), User(), userSize_);
    std::memset(Vector(), iFiller, bufferSize_);
    if (iVectorSize == 0) {
        // No vector given: the filler block is enciphered in place, then any change EncodeBlock
        // made to the working data is undone from the saved copy.
        EncodeBlock(Vector(), Vector(), blockSize_);
        if (userSave_)
            std::memcpy(User(), UserSave(), userSize_);
    } else {
        // A shorter vector keeps the filler in its remaining bytes, e.g. 01 02 with filler 0x33 on
        // 8 bytes gives 01 02 33 33 33 33 33 33.
        std::memcpy(Vector(), iVector, iVectorSize);
    }
    // Every message begins with the feedback register equal to the vector.
    std::memcpy(FeedbackReg(), Vector(), bufferSize_);
    state_ = TCipherState::csInitialized;
}

void TDECCipher::Init(std::string_view key, std::string_view iVector, std::uint8_t iFiller) {
    Init(key.data(), key.size(), iVector.data(), iVector.size(), iFiller);
}

void TDECCipher::Done() {
    // A cipher without a key has no message to finish.
    if (state_ == TCipherState::csDone || state_ == TCipherState::csNew)
        return;
    state_ = TCipherState::csDone;
    bufferIndex_ = 0;
    // The enciphered feedback left in the scratch block is what CalcMAC returns; the register is
    // then rewound to the vector and the working data restored, so the next message repeats the
    // first with the same key.
    EncodeBlock(FeedbackReg(), Buffer(), blockSize_);
    std::memcpy(FeedbackReg(), Vector(), bufferSize_);
    if (userSave_)
        std::memcpy(User(), UserSave(), userSize_);
}

std::string TDECCipher::CalcMAC(const TDECFormat* format) {
    if (mode_ == TCipherMode::cmECBx)
        throw EDECException("Invalid Cipher mode to compute MAC");
    if (state_ == TCipherState::csNew)
        throw EDECException("Cipher is not in valid state for this action");
    // When the state is already csDone, Done returns at once and the scratch block still holds the
    // previous MAC, so a second call answers the same bytes.
    Done();
    const std::string mac(reinterpret_cast<const char*>(Buffer()), bufferSize_);
    return format ? format->Encode(mac) : mac;
}

void TDECCipher::CheckState(bool encode) const {
    const TCipherState running = encode ? TCipherState::csEncode : TCipherState::csDecode;
    // csInitialized and csDone accept either direction and start a message; csEncode and csDecode
    // accept only their own, so one message cannot mix directions.
    if (state_ == TCipherState::csInitialized || state_ == running ||
        state_ == TCipherState::csDone)
        return;
    if (state_ == TCipherState::csPadded)
        throw EDECException("Cipher has already been padded, cannot process message");
    throw EDECException("Cipher is not in valid state for this action");
}

void TDECCipher::ShiftFeedbackLeft() {
    unsigned char* f = FeedbackReg();
    // Moves bytes 1..n-1 down by one with overlapping ranges; the last byte keeps its old value,
    // which CFS8 XORs into and CFB8 and OFB8 overwrite.
    std::memmove(f, f + 1, bufferSize_ - 1);
}

// Byte-wise modes. B := E(F) gives one key byte B[0] per message byte; they
// differ in what enters the last byte of the shifted register.

void TDECCipher::EncodeCFS8(const unsigned char* s, unsigned char* d, std::size_t n) {
    unsigned char* f = FeedbackReg();
    unsigned char* b = Buffer();
    for (std::size_t i = 0; i < n; ++i) {
        EncodeBlock(f, b, blockSize_);
        // The cipher byte is formed before d[i] is written, which matters when d is the same
        // buffer as s.
        const unsigned char c = s[i] ^ b[0];
        ShiftFeedbackLeft();
        f[bufferSize_ - 1] ^= c;
        d[i] = c;
    }
}

void TDECCipher::DecodeCFS8(const unsigned char* s, unsigned char* d, std::size_t n) {
    unsigned char* f = FeedbackReg();
    unsigned char* b = Buffer();
    for (std::size_t i = 0; i < n; ++i) {
        // The cipher byte is read before d[i] is written because Decode may run in place.
        const unsigned char c = s[i];
        EncodeBlock(f, b, blockSize_);
        ShiftFeedbackLeft();
        f[bufferSize_ - 1] ^= c;
        d[i] = c ^ b[0];
    }
}

void TDECCipher::EncodeCFB8(const unsigned char* s, unsigned char* d, std::size_t n) {
    unsigned char* f = FeedbackReg();
    unsigned char* b = Buffer();
    for (std::size_t i = 0; i < n; ++i) {
        EncodeBlock(f, b, blockSize_);
        ShiftFeedbackLeft();
        const unsigned char c = s[i] ^ b[0];
        // CFB8 shifts the cipher byte itself into the register.
        f[bufferSize_ - 1] = c;
        d[i] = c;
    }
}

void TDECCipher::DecodeCFB8(const unsigned char* s, unsigned char* d, std::size_t n) {
    unsigned char* f = FeedbackReg();
    unsigned char* b = Buffer();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        EncodeBlock(f, b, blockSize_);
        ShiftFeedbackLeft();
        f[bufferSize_ - 1] = c;
        d[i] = c ^ b[0];
    }
}

void TDECCipher::ApplyOFB8(const unsigned char* s, unsigned char* d, std::size_t n) {
    unsigned char* f = FeedbackReg();
    unsigned char* b = Buffer();
    for (std::size_t i = 0; i < n; ++i) {
        EncodeBlock(f, b, blockSize_);
        ShiftFeedbackLeft();
        // The key byte itself enters the register, so the key stream never depends on the data and
        // one routine serves both directions.
        f[bufferSize_ - 1] = b[0];
        d[i] = s[i] ^ b[0];
    }
}

// The block-wide stream modes cmCFBx, cmOFBx and cmCFSx, byte by byte through
// the position inside the current key block, so that a message may arrive in
// pieces of any size. A new key block is made when the first of its bytes is
// needed.
void TDECCipher::ApplyBlockStream(bool encode, const unsigned char* s, unsigned char* d,
                                  std::size_t n) {
    unsigned char* f = FeedbackReg();
    unsigned char* b = Buffer();
    for (std::size_t i = 0; i < n; ++i) {
        // bufferIndex_ survives between calls: with 8-byte blocks, after 13 bytes it is 5, so the
        // next call uses bytes 5..7 of the current key block before making a new one.
        const std::size_t k = bufferIndex_;
        const unsigned char in = s[i];
        switch (mode_) {
        case TCipherMode::cmCFBx: {
            if (k == 0)
                EncodeBlock(f, b, blockSize_);
            const unsigned char out = in ^ b[k];
            f[k] = encode ? out : in; // the cipher byte
            d[i] = out;
            break;
        }
        case TCipherMode::cmOFBx:
            if (k == 0)
                EncodeBlock(f, f, blockSize_);
            d[i] = in ^ f[k];
            break;
        default: { // cmCFSx
            if (k == 0)
                EncodeBlock(f, b, blockSize_);
            const unsigned char out = in ^ b[k];
            // CFSx XORs the cipher byte into the register instead of replacing it.
            f[k] ^= encode ? out : in;
            d[i] = out;
            break;
        }
        }
        bufferIndex_ = k + 1 == bufferSize_ ? 0 : k + 1;
    }
}

void TDECCipher::Encode(const void* source, void* dest, std::size_t dataSize) {
    CheckState(true);
    const auto* s = static_cast<const unsigned char*>(source);
    auto* d = static_cast<unsigned char*>(dest);
    unsigned char* f = FeedbackReg();
    unsigned char* b = Buffer();
    const std::size_t bs = bufferSize_;
    TCipherState next = TCipherState::csEncode;
    switch (mode_) {
    case TCipherMode::cmCTSx:
    case TCipherMode::cmCBCx: {
        const bool cts = mode_ == TCipherMode::cmCTSx;
        // Whole blocks are XORed with the feedback, enciphered and written out; CBC feeds back the
        // cipher block, while CTS XORs it into the feedback, which so accumulates the vector and
        // every cipher block.
        for (; dataSize >= bs; dataSize -= bs, s += bs, d += bs) {
            for (std::size_t i = 0; i < bs; ++i)
                b[i] = s[i] ^ f[i];
            EncodeBlock(b, b, blockSize_);
            for (std::size_t i = 0; i < bs; ++i) {
                d[i] = b[i];
                f[i] = cts ? f[i] ^ b[i] : b[i];
            }
        }
        // A tail shorter than a block is enciphered byte-wise from the current feedback and closes
        // the message, e.g. 13 bytes on 8-byte blocks give one block plus a 5-byte tail.
        if (dataSize > 0) {
            if (cts)
                EncodeCFS8(s, d, dataSize);
            else
                EncodeCFB8(s, d, dataSize);
            next = TCipherState::csPadded;
        }
        break;
    }
    case TCipherMode::cmCFB8:
        EncodeCFB8(s, d, dataSize);
        break;
    case TCipherMode::cmOFB8:
        ApplyOFB8(s, d, dataSize);
        break;
    case TCipherMode::cmCFS8:
        EncodeCFS8(s, d, dataSize);
        break;
    case TCipherMode::cmCFBx:
    case TCipherMode::cmOFBx:
    case TCipherMode::cmCFSx:
        ApplyBlockStream(true, s, d, dataSize);
        break;
    case TCipherMode::cmECBx:
        // A remainder writes nothing, but the message is marked csPadded before the throw, so
        // further data is refused until Done or Init.
        if (dataSize % bs != 0) {
            state_ = TCipherState::csPadded;
            throw EDECException("Message length for " + std::string(CipherModeName(mode_)) +
                                " must be a multiple of " + std::to_string(blockSize_) + " bytes");
        }
        for (; dataSize > 0; dataSize -= bs, s += bs, d += bs)
            EncodeBlock(s, d, blockSize_);
        break;
    }
    // Reached only after the mode's work; the ECB throw leaves csPadded instead.
    state_ = next;
}

void TDECCipher::Decode(const void* source, void* dest, std::size_t dataSize) {
    CheckState(false);
    const auto* s = static_cast<const unsigned char*>(source);
    auto* d = static_cast<unsigned char*>(dest);
    unsigned char* f = FeedbackReg();
    unsigned char* b = Buffer();
    const std::size_t bs = bufferSize_;
    TCipherState next = TCipherState::csDecode;
    switch (mode_) {
    case TCipherMode::cmCTSx:
    case TCipherMode::cmCBCx: {
        const bool cts = mode_ == TCipherMode::cmCTSx;
        for (; dataSize >= bs; dataSize -= bs, s += bs, d += bs) {
            DecodeBlock(s, b, blockSize_);
            // The cipher byte c is saved before d[i] is written since d may be s; CBC keeps it as
            // feedback and CTS XORs it in, mirroring Encode.
            for (std::size_t i = 0; i < bs; ++i) {
                const unsigned char c = s[i];
                d[i] = b[i] ^ f[i];
                f[i] = cts ? f[i] ^ c : c;
            }
        }
        // The same tail rule as Encode, with the byte-wise decoders.
        if (dataSize > 0) {
            if (cts)
                DecodeCFS8(s, d, dataSize);
            else
                DecodeCFB8(s, d, dataSize);
            next = TCipherState::csPadded;
        }
        break;
    }
    case TCipherMode::cmCFB8:
        DecodeCFB8(s, d, dataSize);
        break;
    case TCipherMode::cmOFB8:
        ApplyOFB8(s, d, dataSize);
        break;
    case TCipherMode::cmCFS8:
        DecodeCFS8(s, d, dataSize);
        break;
    case TCipherMode::cmCFBx:
    case TCipherMode::cmOFBx:
    case TCipherMode::cmCFSx:
        ApplyBlockStream(false, s, d, dataSize);
        break;
    case TCipherMode::cmECBx:
        if (dataSize % bs != 0) {
            state_ = TCipherState::csPadded;
            throw EDECException("Message length for " + std::string(CipherModeName(mode_)) +
                                " must be a multiple of " + std::to_string(blockSize_) + " bytes");
        }
        for (; dataSize > 0; dataSize -= bs, s += bs, d += bs)
            DecodeBlock(s, d, blockSize_);
        break;
    }
    state_ = next;
}

std::string TDECCipher::EncodeBinary(std::string_view source, const TDECFormat* format) {
    // Output is as long as the input in every mode.
    std::string dest(source.size(), '\0');
    Encode(source.data(), dest.data(), source.size());
    return format ? format->Encode(dest) : dest;
}

std::string TDECCipher::DecodeBinary(std::string_view source, const TDECFormat* format) {
    // The formatted text is decoded first, then deciphered in place within that copy.
    std::string bytes = format ? format->Decode(source) : std::string(source);
    Decode(bytes.data(), bytes.data(), bytes.size());
    return bytes;
}

void TDECCipher::ProcessStream(bool encode, std::istream& source, std::ostream& dest,
                               std::int64_t dataSize, const TDECProgress& progress) {
    // Checked before anything is read, so a wrong state fails without consuming the source.
    CheckState(encode);
    std::int64_t total = dataSize;
    if (total < 0) {
        // To the end: measure the rest when the stream can seek.
        const std::istream::pos_type start = source.tellg();
        if (start != std::istream::pos_type(-1)) {
            source.seekg(0, std::ios::end);
            const std::istream::pos_type end = source.tellg();
            // The flags are cleared before seeking back to the start, so a failed end seek does
            // not block the return; if any step fails, total stays negative and the stream is read
            // to its end.
            source.clear();
            source.seekg(start);
            if (end != std::istream::pos_type(-1) && source)
                total = static_cast<std::int64_t>(end - start);
        }
    }
    const bool known = total >= 0;

    // The chunk holds plain text, so it is wiped when the function leaves, also when progress,
    // Encode or a stream throws.
    WipedBuffer buffer(chunkSize_);
    char* chunk = reinterpret_cast<char*>(buffer.get());
    std::int64_t done = 0;
    while (!known || done < total) {
        // With a known length, at most the bytes still owed are read, so the last chunk of a
        // 40-byte job with 16-byte chunks is 8.
        const std::size_t want = known ? static_cast<std::size_t>(std::min<std::int64_t>(
                                             static_cast<std::int64_t>(chunkSize_), total - done))
                                       : chunkSize_;
        if (progress)
            progress(done, total);
        source.read(chunk, static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(source.gcount());
        // A known length that the source cannot supply is an error that reports the counts
        // reached.
        if (known && got < want)
            throw EDECException("The source stream ended after " + std::to_string(done + got) +
                                " of " + std::to_string(total) + " bytes");
        if (got > 0) {
            if (encode)
                Encode(chunk, chunk, got);
            else
                Decode(chunk, chunk, got);
            dest.write(chunk, static_cast<std::streamsize>(got));
            if (!dest)
                throw EDECException("Cannot write to the destination stream");
            done += static_cast<std::int64_t>(got);
        }
        // With an unknown length, a short read marks the end.
        if (got < want)
            break; // the end of a stream of unknown length
    }
    // With an unknown length, the final call reports done as the total too.
    if (progress)
        progress(done, known ? total : done);
}

void TDECCipher::EncodeStream(std::istream& source, std::ostream& dest, std::int64_t dataSize,
                              const TDECProgress& progress) {
    ProcessStream(true, source, dest, dataSize, progress);
}

void TDECCipher::DecodeStream(std::istream& source, std::ostream& dest, std::int64_t dataSize,
                              const TDECProgress& progress) {
    ProcessStream(false, source, dest, dataSize, progress);
}

void TDECCipher::ProcessFile(bool encode, const std::string& sourceName,
                             const std::string& destName, const TDECProgress& progress) {
    CheckState(encode);
    std::error_code ec;
    // A directory is reported as EISDIR before the open is tried.
    if (std::filesystem::is_directory(sourceName, ec))
        throw FileError(EISDIR, "Cannot open file", sourceName);
    // errno is cleared so a stale value is not reported; ENOENT is used when the open failed
    // without setting it.
    errno = 0;
    std::ifstream source(sourceName, std::ios::binary);
    if (!source)
        throw FileError(errno != 0 ? errno : ENOENT, "Cannot open file", sourceName);
    // The source is open before the destination writer exists, and Commit runs only after the
    // whole stream succeeded, so any throw on the way skips it.
    AtomicFileWriter dest(destName);
    ProcessStream(encode, source, dest.stream(), -1, progress);
    dest.Commit();
}

void TDECCipher::EncodeFile(const std::string& sourceName, const std::string& destName,
                            const TDECProgress& progress) {
    ProcessFile(true, sourceName, destName, progress);
}

void TDECCipher::DecodeFile(const std::string& sourceName, const std::string& destName,
                            const TDECProgress& progress) {
    ProcessFile(false, sourceName, destName, progress);
}

} // namespace ferro
