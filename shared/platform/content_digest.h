#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ferro {

// A 64-bit digest of bytes fed in pieces of any size: the same value for the
// same bytes however they are cut. It tells whether a file read twice gave
// the same bytes both times (a reply made from a file checks that what it
// sends is the content it measured), so it must be cheap next to reading
// the bytes: it is XXH64 (seed 0), a non-cryptographic hash that runs at 16
// to 20 GB/s on the build machine, where MD5 through OpenSSL's EVP gives
// 0.7 GB/s and would more than double the cost of sending a large csv file
// in chunks (each chunk is read twice). What it guards against is a file
// rewritten by accident while it is sent, not an attacker who forges a
// collision (whoever can write the file can write what is sent anyway).
class ContentDigest {
public:
    void Update(std::string_view bytes);
    // The digest of every byte fed so far (more may follow).
    std::uint64_t Value() const;
    std::uint64_t Length() const { return length_; }

private:
    void Stripes(const unsigned char* at, std::size_t count);

    static constexpr std::size_t kStripe = 32;
    std::array<std::uint64_t, 4> lanes_ = {0x60EA27EEADC0B5D6ULL, 0xC2B2AE3D27D4EB4FULL, 0,
                                           0x61C8864E7A143579ULL};
    std::array<unsigned char, kStripe> partial_{}; // bytes of an unfinished stripe
    std::size_t partialSize_ = 0;
    std::uint64_t length_ = 0;
};

// The digest of one text.
std::uint64_t DigestOf(std::string_view bytes);

} // namespace ferro
