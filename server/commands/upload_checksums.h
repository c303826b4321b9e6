#pragma once

#include "shared/platform/block_digests.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace ferro {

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

// The upload checksums with Checksum and DateTime written into the section
// `filename`: a new section goes at the end, an existing key keeps its place.
// Throws std::invalid_argument for a name that cannot be an INI section.
std::string WithUploadChecksum(std::string_view uploads, std::string_view filename,
                               std::string_view checksum, std::string_view dateTime);

// Where the snapshot of `filename` with content `checksum` lies (its folder
// is the checksum in upper case); nothing when `checksum` is not one. Throws
// ConfinementError when `filename` would leave the folder.
std::optional<std::string> UploadSnapshotPath(const std::string& uploadsFolder,
                                              std::string_view checksum, std::string_view filename);

// What tells that a file is still the one that was read: device, inode,
// size and the modification and change times.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0; // nanoseconds
    std::int64_t changed = 0;  // nanoseconds
    bool operator==(const FileIdentity&) const = default;
};
// Nothing when the file cannot be looked at.
std::optional<FileIdentity> IdentityOf(const std::string& path);
// The identity that a status taken with stat gives.
FileIdentity IdentityOf(const struct stat& status);

// Makes the snapshot of `source`, whose content has the digest `checksum`,
// unless it exists: copied under a temporary name and then named, so that a
// snapshot is whole or missing, and dropped when `source` is no longer the
// file that was hashed (`hashed`). Returns whether a snapshot was made.
// Throws on failure; the caller decides whether that matters.
bool MakeUploadSnapshot(const std::string& uploadsFolder, std::string_view checksum,
                        std::string_view filename, const std::string& source,
                        const FileIdentity& hashed);
// The same for a measured content (`content`, the digests of its blocks
// taken with `checksum`): the copy is read through the content's blocks,
// each checked, as far as its size, so that the snapshot holds exactly that
// content; none is made when the file no longer holds it.
bool MakeUploadSnapshot(const std::string& uploadsFolder, std::string_view checksum,
                        std::string_view filename, const std::string& source,
                        const BlockDigests& content);

// "crc": the terminal confirms that it holds the content of `filename` with
// the checksum `filechecksum`.
void Crc(RequestContext& ctx);

} // namespace ferro
