#pragma once

#include "shared/cipher/mime64.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferro {

// Errors of the cipher engine.
class EDECException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TCipherState : std::uint8_t {
    csNew,
    csInitialized,
    csEncode,
    csDecode,
    csPadded,
    csDone
};

enum class TCipherMode : std::uint8_t {
    cmCTSx,
    cmCBCx,
    cmCFB8,
    cmCFBx,
    cmOFB8,
    cmOFBx,
    cmCFS8,
    cmCFSx,
    cmECBx
};

// The mode's name as messages show it, e.g. "cmECBx".
std::string_view CipherModeName(TCipherMode mode);

// What a block cipher needs of the engine: the largest key in bytes, the
// bytes one block operation works on, the bytes of the feedback register and
// of one mode block, the bytes of key-dependent working data, and whether the
// engine keeps a second copy of that working data.
struct TCipherContext {
    int KeySize;
    int BlockSize;
    int BufferSize;
    int UserSize;
    bool UserSave;
};

// Progress of a stream or file operation: bytes done so far and the bytes to
// do in all (-1 when a non-seekable stream is read to its end).
using TDECProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// A block cipher with its mode engine. A concrete cipher supplies Context,
// InitKey, EncodeBlock and DecodeBlock; everything else is here.
//
// All working memory (vector, feedback register, scratch block, key schedule)
// sits in one block that is wiped by Protect, by Init and on destruction.
//
// One object serves one thread at a time.
class TDECCipher {
public:
    static constexpr std::size_t kDefaultStreamChunkSize = 8192;

    virtual ~TDECCipher();
    TDECCipher(const TDECCipher&) = delete;
    TDECCipher& operator=(const TDECCipher&) = delete;

    virtual TCipherContext Context() const = 0;

    TCipherMode Mode() const { return mode_; }
    // Changing the mode in the middle of a message finishes it first (Done).
    void SetMode(TCipherMode mode);
    TCipherState State() const { return state_; }
    std::size_t InitVectorSize() const { return bufferSize_; }
    std::string InitVector() const;
    std::string Feedback() const;

    // Sets the key and the initialisation vector. The vector is filled with
    // `iFiller`, then: an empty `iVector` makes the vector the encipherment
    // of that fill, a given one is copied over its start.
    void Init(const void* key, std::size_t size, const void* iVector, std::size_t iVectorSize,
              std::uint8_t iFiller = 0xFF);
    void Init(std::string_view key, std::string_view iVector = {}, std::uint8_t iFiller = 0xFF);

    // Ends the current message: the next Encode or Decode starts again from
    // the initialisation vector with the same key.
    void Done();

    // Forgets the key: the state becomes csNew and the working memory is
    // overwritten.
    virtual void Protect();

    // `source` and `dest` are either the same buffer or do not overlap.
    // Successive calls in the same direction continue one message.
    void Encode(const void* source, void* dest, std::size_t dataSize);
    void Decode(const void* source, void* dest, std::size_t dataSize);

    // One call of Encode over `source`, the result written by `format`
    // (raw bytes when none is given); DecodeBinary reads `source` through
    // `format` and deciphers it.
    std::string EncodeBinary(std::string_view source, const TDECFormat* format = nullptr);
    std::string DecodeBinary(std::string_view source, const TDECFormat* format = nullptr);

    // `dataSize` bytes from the source's current position, or everything up
    // to its end when negative, processed in chunks of StreamChunkSize().
    // `progress` is called before each chunk and once at the end. A source
    // that ends early or a destination that fails raises EDECException.
    void EncodeStream(std::istream& source, std::ostream& dest, std::int64_t dataSize,
                      const TDECProgress& progress = {});
    void DecodeStream(std::istream& source, std::ostream& dest, std::int64_t dataSize,
                      const TDECProgress& progress = {});

    // The whole source file into a new destination file. The destination is
    // written to a temporary file in its folder and renamed into place, so a
    // failure leaves an existing destination untouched and no partial file.
    // The source and destination may be the same file. File errors raise
    // std::system_error.
    void EncodeFile(const std::string& sourceName, const std::string& destName,
                    const TDECProgress& progress = {});
    void DecodeFile(const std::string& sourceName, const std::string& destName,
                    const TDECProgress& progress = {});

    // Finishes the message (Done) and answers the last feedback enciphered,
    // written by `format` (raw bytes when none is given).
    std::string CalcMAC(const TDECFormat* format = nullptr);

    // Chunk size of the stream operations; 0 selects the default. Always a
    // multiple of the block size.
    std::size_t StreamChunkSize() const { return chunkSize_; }
    void SetStreamChunkSize(std::size_t size);

protected:
    explicit TDECCipher(const TCipherContext& context);

    // The key schedule into the working data (User()).
    virtual void InitKey(const unsigned char* key, std::size_t size) = 0;
    // One block of BlockSize bytes; `source` and `dest` may be the same.
    virtual void EncodeBlock(const unsigned char* source, unsigned char* dest,
                             std::size_t size) = 0;
    virtual void DecodeBlock(const unsigned char* source, unsigned char* dest,
                             std::size_t size) = 0;

    unsigned char* User() { return data_.get() + userOffset_; }
    const unsigned char* User() const { return data_.get() + userOffset_; }

private:
    unsigned char* Vector() { return data_.get(); }
    unsigned char* FeedbackReg() { return data_.get() + bufferSize_; }
    unsigned char* Buffer() { return data_.get() + 2 * bufferSize_; }
    unsigned char* UserSave() { return data_.get() + userOffset_ + userSize_; }

    void CheckState(bool encode) const;
    void ShiftFeedbackLeft();
    void ProcessStream(bool encode, std::istream& source, std::ostream& dest, std::int64_t dataSize,
                       const TDECProgress& progress);
    void ProcessFile(bool encode, const std::string& sourceName, const std::string& destName,
                     const TDECProgress& progress);

    void EncodeCFS8(const unsigned char* s, unsigned char* d, std::size_t n);
    void DecodeCFS8(const unsigned char* s, unsigned char* d, std::size_t n);
    void EncodeCFB8(const unsigned char* s, unsigned char* d, std::size_t n);
    void DecodeCFB8(const unsigned char* s, unsigned char* d, std::size_t n);
    void ApplyOFB8(const unsigned char* s, unsigned char* d, std::size_t n);
    void ApplyBlockStream(bool encode, const unsigned char* s, unsigned char* d, std::size_t n);

    TCipherState state_ = TCipherState::csNew;
    TCipherMode mode_ = TCipherMode::cmCTSx;
    std::size_t keySize_;
    std::size_t blockSize_;
    std::size_t bufferSize_;
    std::size_t bufferIndex_ = 0;
    std::size_t userSize_;
    bool userSave_;
    std::size_t userOffset_;
    std::size_t dataSize_;
    std::unique_ptr<unsigned char[]> data_;
    std::size_t chunkSize_ = kDefaultStreamChunkSize;
};

} // namespace ferro
