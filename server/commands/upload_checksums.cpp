#include "server/commands/upload_checksums.h"

#include "server/protocol/digest_cache.h"
#include "server/protocol/request_context.h"
#include "server/protocol/server_state.h"
#include "shared/ini/mem_ini.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/temporary_file.h"
#include "shared/platform/unique_fd.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChecksumKey = "Checksum";
constexpr std::string_view kDateTimeKey = "DateTime";

// How often a snapshot's folders and temporary file are made before a
// concurrent removal of the folders counts as a failure. An attempt is a
// few system calls; copies that fail beside a make, each removing the
// folders it finds empty, took up to 16 on a loaded machine.
constexpr int kFolderAttempts = 100;

std::string UpperHex(std::string_view checksum) {
    std::string upper(checksum);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Removes, when it goes, `folder` and the folders above it up to and
// including `top`, each only while it is empty (another request may have
// put a file there meanwhile), unless cancelled.
class EmptyFolderRemoval {
public:
    EmptyFolderRemoval(std::string folder, std::string top)
        : folder_(std::move(folder)), top_(std::move(top)) {}
    EmptyFolderRemoval(const EmptyFolderRemoval&) = delete;
    EmptyFolderRemoval& operator=(const EmptyFolderRemoval&) = delete;
    ~EmptyFolderRemoval() {
        if (cancelled_)
            return;
        std::string at = folder_;
        while (at.size() >= top_.size() && at.compare(0, top_.size(), top_) == 0) {
            // A folder that was never made lets the one above go.
            if (::rmdir(at.c_str()) != 0 && errno != ENOENT)
                return;
            if (at.size() == top_.size())
                return;
            at.erase(at.rfind('/'));
        }
    }
    void Cancel() { cancelled_ = true; }

private:
    std::string folder_;
    std::string top_;
    bool cancelled_ = false;
};

} // namespace

bool IsUploadChecksum(std::string_view text) {
    if (text.size() != 32)
        return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::string StoredUploadChecksum(std::string_view uploads, std::string_view filename) {
    TMemIniFile ini;
    TextToMemIni(uploads, ini);
    return ini.ReadString(filename, kChecksumKey, "");
}

std::string WithUploadChecksum(std::string_view uploads, std::string_view filename,
                               std::string_view checksum, std::string_view dateTime) {
    // The text is read back with section names trimmed: such a name would
    // never be found again and would confirm the trimmed name's file.
    if (TrimBlanks(filename) != filename)
        throw std::invalid_argument("Invalid filename " + QuoteName(filename) +
                                    ": a name that begins or ends with a blank cannot be "
                                    "confirmed");
    TMemIniFile ini;
    TextToMemIni(uploads, ini);
    const bool stored = ini.SectionExists(filename);
    ini.WriteString(filename, kChecksumKey, checksum);
    ini.WriteString(filename, kDateTimeKey, dateTime);
    std::string text = MemIniToText(ini);
    if (!stored && text.size() > kMaxUploadChecksumsSize)
        throw std::length_error("The upload checksums of a device may take at most " +
                                std::to_string(kMaxUploadChecksumsSize) +
                                " bytes; the checksum of this file would take them to " +
                                std::to_string(text.size()) + " bytes");
    return text;
}

std::optional<std::string> UploadSnapshotPath(const std::string& uploadsFolder,
                                              std::string_view checksum,
                                              std::string_view filename) {
    if (!IsUploadChecksum(checksum))
        return std::nullopt;
    return ConfineRelativePath(uploadsFolder + UpperHex(checksum), filename);
}

bool MakeUploadSnapshot(const std::string& uploadsFolder, std::string_view checksum,
                        std::string_view filename, const std::string& source,
                        const BlockDigests& content) {
    const std::optional<std::string> path = UploadSnapshotPath(uploadsFolder, checksum, filename);
    if (!path)
        throw std::invalid_argument("Not a checksum: " + QuoteName(checksum));
    std::error_code ec;
    if (fs::exists(*path, ec))
        return false;
    const std::string folder = path->substr(0, path->rfind('/'));
    // Declared before the copy, so that its temporary file is gone first.
    EmptyFolderRemoval removal(folder, uploadsFolder + UpperHex(checksum));
    // Another copy that was not made may remove the empty folders while they
    // are made here or before the temporary file is in them: both are made
    // again, a bounded number of times.
    std::optional<TemporaryFile> copy;
    for (int attempt = 1; !copy; ++attempt) {
        try {
            fs::create_directories(folder);
            copy.emplace(folder);
        } catch (const std::system_error& e) {
            // A folder that went between its mkdir and the check of what
            // is there shows as an entry that exists.
            const bool removed = e.code() == std::errc::no_such_file_or_directory ||
                                 e.code() == std::errc::file_exists;
            if (!removed || attempt == kFolderAttempts)
                throw;
        }
    }
    RegularFile in;
    try {
        in = OpenRegularFile(source);
    } catch (const NotRegularFileError&) {
        return false; // not the file whose content was measured
    }
    constexpr std::size_t kPiece = 16 * BlockDigests::kBlockSize;
    std::string piece;
    for (std::uint64_t at = 0; at < content.Size(); at += piece.size()) {
        piece.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, content.Size() - at)));
        const ssize_t n = ReadFileAt(in.fd.get(), piece.data(), piece.size(), at);
        if (n < 0)
            throw FileError(errno, "Cannot read file", source);
        // The file no longer holds the content its checksum names.
        if (static_cast<std::size_t>(n) != piece.size() || !content.Matches(at, piece))
            return false;
        copy->Write(piece);
    }
    if (!copy->PublishNoReplace(*path))
        return false;
    removal.Cancel();
    return true;
}

DeltaBase FindDeltaBase(DigestCache& digests, const std::string& uploadsFolder,
                        std::string_view stored, std::string_view filename,
                        std::uint64_t currentSize) {
    DeltaBase base;
    const std::optional<std::string> path = UploadSnapshotPath(uploadsFolder, stored, filename);
    struct stat status {};
    if (!path || ::stat(path->c_str(), &status) != 0)
        return base;
    // A base is a prefix of the current file: a snapshot larger than it is
    // none and is never read, nor is one that is no regular file.
    std::shared_ptr<const DigestCache::Measured> measured;
    if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) <= currentSize) {
        try {
            // No further than that size, whatever is opened.
            measured = digests.MeasuredMD5(*path, status);
        } catch (const std::exception&) {
            // Unreadable: no base either.
        }
    }
    if (measured && measured->settled && measured->md5 == UpperHex(stored)) {
        base.path = *path;
        base.checksum = measured->md5;
        base.content = std::shared_ptr<const BlockDigests>(measured, &measured->blocks);
        return base;
    }
    base.note = UnsoundSnapshotNote(filename, stored);
    return base;
}

std::string UnsoundSnapshotNote(std::string_view filename, std::string_view stored) {
    return "The upload snapshot of " + std::string(filename) + " with checksum " +
           std::string(stored) + " does not hold that content; the file goes whole";
}

void Crc(RequestContext& ctx) {
    RegisterDevice(ctx);
    const std::string filename = ctx.Member("filename");
    const std::string checksum = ctx.Member("filechecksum");
    try {
        ConfineRelativePath(ctx.uploadsFolder, filename);
    } catch (const ConfinementError& e) {
        throw ConfinementError(std::string("Invalid filename: ") + e.what());
    }
    if (!IsUploadChecksum(checksum))
        throw std::runtime_error("Invalid filechecksum " + QuoteName(checksum) +
                                 ": a checksum is 32 hexadecimal digits");
    const std::string now = FormatSortableDateTime(ctx.server.GetClock().LocalNow());
    // Read, held against the bound and written in one transaction: two "crc"
    // at once cannot pass the bound together, and a refused one (thrown out
    // of the change) leaves the text as it was.
    ctx.Register().ModifyUploads(ctx.device.Id, [&](const std::string& uploads) {
        return WithUploadChecksum(uploads, filename, checksum, now);
    });
    ctx.log.Log("Sent " + filename + " with checksum " + checksum);
}

} // namespace ferro
