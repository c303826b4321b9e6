#pragma once

#include "shared/platform/content_digest.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// The digests (ContentDigest) of a content one fixed block at a time, taken
// in the read that also gave its checksum: bytes read from the file later
// can then be found, block by block, to be that very content, whatever the
// file's status says (a write that began earlier may still be landing, and
// changes within one tick of the clock keep its times).
class BlockDigests {
public:
    static constexpr std::size_t kBlockSize = std::size_t{64} << 10;

    // Takes the next bytes of the content, in pieces of any size.
    void Update(std::string_view bytes);
    // Ends the content: its last, shorter block gets its digest too.
    void Finish();

    // The length of the content.
    std::uint64_t Size() const { return size_; }
    // Whether `bytes`, read at `offset` (a multiple of kBlockSize), are the
    // blocks of the content there: whole blocks, the last one ending at
    // Size() when they reach it, each with its digest.
    bool Matches(std::uint64_t offset, std::string_view bytes) const;
    // The memory that the digests take.
    std::size_t MemoryBytes() const { return digests_.capacity() * sizeof(std::uint64_t); }
    // The digest of each block, in order, once finished: what another
    // process needs, with Size(), to check reads of the same content.
    const std::vector<std::uint64_t>& Digests() const { return digests_; }
    // The finished digests of a content of `size` bytes whose blocks have
    // `digests` (as Digests() gives them); throws std::invalid_argument when
    // their count is not that of the size's blocks.
    static BlockDigests FromDigests(std::uint64_t size, std::vector<std::uint64_t> digests);

private:
    std::vector<std::uint64_t> digests_;
    ContentDigest current_; // of the block not complete yet
    std::uint64_t size_ = 0;
};

// What a reader of a measured content throws when the file no longer holds
// it where it reads.
class ContentChangedError : public std::runtime_error {
public:
    explicit ContentChangedError(const std::string& path)
        : std::runtime_error("The file " + path + " changed while it was read"), path_(path) {}
    // The file that changed.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace ferro
