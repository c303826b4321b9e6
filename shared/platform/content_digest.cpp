/*
 * Computes the 64-bit XXH64 digest of bytes that arrive in pieces of any size. Update buffers
 * bytes until a 32-byte stripe is complete and passes whole stripes to Stripes, which advances
 * four independent lanes. Value then merges the lanes, adds the total length, folds in the
 * leftover buffered bytes and mixes the result. Value is const and only reads the state, so it can
 * be called between Updates while more bytes may still follow.
 */
#include "shared/platform/content_digest.h"

#include <bit>
#include <cstring>

namespace ferro {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// Little-endian loads, so that a digest does not depend on the machine.
std::uint64_t Load64(const unsigned char* at) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap64(value);
    return value;
}

std::uint32_t Load32(const unsigned char* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap32(value);
    return value;
}

std::uint64_t Round(std::uint64_t lane, std::uint64_t input) {
    // One lane step. It serves the stripes and, with a zero lane, the merge and the tail words.
    return std::rotl(lane + input * kPrime2, 31) * kPrime1;
}

std::uint64_t MergeRound(std::uint64_t hash, std::uint64_t lane) {
    return (hash ^ Round(0, lane)) * kPrime1 + kPrime4;
}

} // namespace

void ContentDigest::Stripes(const unsigned char* at, std::size_t count) {
    // The lanes are kept in locals across the loop and stored back once at the end.
    std::uint64_t a = lanes_[0];
    std::uint64_t b = lanes_[1];
    std::uint64_t c = lanes_[2];
    std::uint64_t d = lanes_[3];
    for (std::size_t i = 0; i < count; ++i, at += kStripe) {
        a = Round(a, Load64(at));
        b = Round(b, Load64(at + 8));
        c = Round(c, Load64(at + 16));
        d = Round(d, Load64(at + 24));
    }
    lanes_ = {a, b, c, d};
}

void ContentDigest::Update(std::string_view bytes) {
    auto at = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    length_ += size;
    // A stripe left unfinished by the previous call is completed first; if the new bytes still do
    // not fill it, they are only buffered. Example: with 20 bytes buffered and 50 arriving, 12
    // complete the stripe, one stripe of the remaining 38 goes straight through, and 6 are
    // buffered.
    if (partialSize_ > 0) {
        const std::size_t n = std::min(size, kStripe - partialSize_);
        std::memcpy(partial_.data() + partialSize_, at, n);
        partialSize_ += n;
        at += n;
        size -= n;
        if (partialSize_ < kStripe)
            return;
        Stripes(partial_.data(), 1);
        partialSize_ = 0;
    }
    Stripes(at, size / kStripe);
    at += size / kStripe * kStripe;
    partialSize_ = size % kStripe;
    if (partialSize_ > 0)
        std::memcpy(partial_.data(), at, partialSize_);
}

std::uint64_t ContentDigest::Value() const {
    std::uint64_t hash = 0;
    // Under 32 bytes in total no stripe was ever processed, so the lanes are ignored and a
    // constant start is used instead.
    if (length_ >= kStripe) {
        const auto& [a, b, c, d] = lanes_;
        hash = std::rotl(a, 1) + std::rotl(b, 7) + std::rotl(c, 12) + std::rotl(d, 18);
        for (const std::uint64_t lane : lanes_)
            hash = MergeRound(hash, lane);
    } else {
        hash = kPrime5;
    }
    hash += length_;
    const unsigned char* at = partial_.data();
    std::size_t left = partialSize_;
    // The buffered tail of 0 to 31 bytes is folded in 8 bytes at a time, then at most one 4-byte
    // word, then single bytes. For example, 13 bytes take one 8-byte step, one 4-byte step and one
    // 1-byte step.
    for (; left >= 8; left -= 8, at += 8)
        hash = std::rotl(hash ^ Round(0, Load64(at)), 27) * kPrime1 + kPrime4;
    if (left >= 4) {
        hash = std::rotl(hash ^ (std::uint64_t{Load32(at)} * kPrime1), 23) * kPrime2 + kPrime3;
        left -= 4;
        at += 4;
    }
    for (; left > 0; --left, ++at)
        hash = std::rotl(hash ^ (*at * kPrime5), 11) * kPrime1;
    // Final shifts and multiplies spread the high bits into the low ones.
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    hash ^= hash >> 32;
    return hash;
}

std::uint64_t DigestOf(std::string_view bytes) {
    ContentDigest digest;
    digest.Update(bytes);
    return digest.Value();
}

} // namespace ferro
