#pragma once

#include "shared/platform/block_digests.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ferro {

class DigestCache;
class RequestContext;

// Upload checksums: the device row's Uploads, INI text with one section per
// file name as the terminal sent it, holding Checksum (as the terminal
// confirmed it) and DateTime (the server's local "yyyy-mm-dd hh:nn:ss" of the
// confirmation). Upload snapshots: the content of a to-terminal file as it
// was sent, kept in the Uploads folder of the data folder under
// <checksum>/<filename>, made once, shared by all devices and never changed.

// Whether a text is a checksum: 32 hexadecimal digits, either case. Only
// such texts become folder names.
bool IsUploadChecksum(std::string_view text);

// The Checksum of the section `filename` (letter case ignored); "" when
// there is none.
std::string StoredUploadChecksum(std::string_view uploads, std::string_view filename);

// The most bytes that the upload checksums of one device may take. A
// terminal confirms one file per section of about 80 bytes and its name, so
// this leaves room for hundreds of files, and reading and writing the text
// back at each "crc" stays cheap for the register that all devices share.
inline constexpr std::size_t kMaxUploadChecksumsSize = 65536;

// The upload checksums with Checksum and DateTime written into the section
// `filename`: a new section goes at the end, an existing key keeps its place.
// Throws std::invalid_argument for a name that cannot be an INI section or
// that begins or ends with a blank (space or tab, which the reader trims), and
// std::length_error when a new section would take the text past
// kMaxUploadChecksumsSize bytes (a section that exists is written whatever
// the size of the text).
std::string WithUploadChecksum(std::string_view uploads, std::string_view filename,
                               std::string_view checksum, std::string_view dateTime);

// Where the snapshot of `filename` with content `checksum` lies (its folder
// is the checksum in upper case); nothing when `checksum` is not one. Throws
// ConfinementError when `filename` would leave the folder.
std::optional<std::string> UploadSnapshotPath(const std::string& uploadsFolder,
                                              std::string_view checksum, std::string_view filename);

// Makes the snapshot of `source` for a measured content (`content`, the
// digests of its blocks taken with `checksum`), unless it exists: copied
// under a temporary name through the content's blocks, each checked, as far
// as its size, and only then named, so that a snapshot is whole or missing
// and holds exactly the content its name says; none is made when the file
// no longer holds it. Returns whether a snapshot was made. Throws on
// failure; the caller decides whether that matters. A folder made for a
// snapshot that was not made goes again while it is empty.
bool MakeUploadSnapshot(const std::string& uploadsFolder, std::string_view checksum,
                        std::string_view filename, const std::string& source,
                        const BlockDigests& content);

// The snapshot that a delta of `filename` is taken against: the one named by
// the confirmed checksum `stored`, and only when it is a regular file no
// larger than the current file (`currentSize` bytes, of which it must be a
// prefix) and its content digests to that name; a snapshot that lies there
// and is none of that gets the note. It is read no further than the size
// it had when looked at. A snapshot never changes, so `digests` remembers
// its digest.
struct DeltaBase {
    std::string path;                            // empty: no delta
    std::string checksum;                        // in upper case
    std::shared_ptr<const BlockDigests> content; // its blocks, for checked reads
    // For the device log when a snapshot lies there but does not hold the
    // content its name says (left as it is; the file then goes whole).
    std::string note;
};
DeltaBase FindDeltaBase(DigestCache& digests, const std::string& uploadsFolder,
                        std::string_view stored, std::string_view filename,
                        std::uint64_t currentSize);

// The device log's line for a snapshot of `filename` named by the confirmed
// checksum `stored` that does not hold that content (found so when the
// delta base is looked for, or later where its lines are read).
std::string UnsoundSnapshotNote(std::string_view filename, std::string_view stored);

// "crc": the terminal confirms that it holds the content of `filename` with
// the checksum `filechecksum`.
void Crc(RequestContext& ctx);

} // namespace ferro
