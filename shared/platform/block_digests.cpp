/*
 * Splits a content into 64 KiB blocks and keeps one ContentDigest value per block. Whole aligned
 * blocks are hashed directly; partial pieces gather in current_ until a block fills. Matches
 * recomputes the digests of bytes read later and compares them with the stored ones.
 */
#include "shared/platform/block_digests.h"

#include <algorithm>

namespace ferro {

void BlockDigests::Update(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t inBlock = static_cast<std::size_t>(size_ % kBlockSize);
        const std::size_t n = std::min(bytes.size(), kBlockSize - inBlock);
        // A whole block arriving at a block boundary is digested at once, bypassing current_. For
        // example, 200 KiB from offset 0 gives three direct blocks and leaves 8 KiB in current_.
        if (inBlock == 0 && n == kBlockSize) {
            digests_.push_back(DigestOf(bytes.substr(0, n)));
        } else {
            current_.Update(bytes.substr(0, n));
            if (inBlock + n == kBlockSize) {
                digests_.push_back(current_.Value());
                current_ = ContentDigest();
            }
        }
        size_ += n;
        bytes.remove_prefix(n);
    }
}

void BlockDigests::Finish() {
    if (size_ % kBlockSize != 0) {
        digests_.push_back(current_.Value());
        current_ = ContentDigest();
    }
    digests_.shrink_to_fit();
}

BlockDigests BlockDigests::FromDigests(std::uint64_t size, std::vector<std::uint64_t> digests) {
    if (digests.size() != size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0))
        throw std::invalid_argument("The digests of " + std::to_string(size) + " bytes cannot be " +
                                    std::to_string(digests.size()) + " blocks.");
    BlockDigests content;
    content.digests_ = std::move(digests);
    content.digests_.shrink_to_fit();
    content.size_ = size;
    return content;
}

bool BlockDigests::Matches(std::uint64_t offset, std::string_view bytes) const {
    if (offset % kBlockSize != 0 || offset > size_)
        return false;
    const std::uint64_t left = size_ - offset;
    // The bytes must reach exactly to Size() or be whole blocks: at offset 0 of a 100 KiB content,
    // 64 KiB or 100 KiB can match, but 80 KiB never does.
    if (bytes.size() > left || (bytes.size() < left && bytes.size() % kBlockSize != 0))
        return false;
    for (std::size_t block = static_cast<std::size_t>(offset / kBlockSize); !bytes.empty();
         ++block) {
        const std::size_t n = std::min(bytes.size(), kBlockSize);
        if (block >= digests_.size() || DigestOf(bytes.substr(0, n)) != digests_[block])
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

} // namespace ferro
