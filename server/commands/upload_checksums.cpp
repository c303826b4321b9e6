#include "server/commands/upload_checksums.h"

#include "server/protocol/request_context.h"
#include "server/protocol/server_state.h"
#include "shared/ini/mem_ini.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/temporary_file.h"
#include "shared/platform/unique_fd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace ferro {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChecksumKey = "Checksum";
constexpr std::string_view kDateTimeKey = "DateTime";

std::string UpperHex(std::string_view checksum) {
    std::string upper(checksum);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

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
    TMemIniFile ini;
    TextToMemIni(uploads, ini);
    ini.WriteString(filename, kChecksumKey, checksum);
    ini.WriteString(filename, kDateTimeKey, dateTime);
    return MemIniToText(ini);
}

std::optional<std::string> UploadSnapshotPath(const std::string& uploadsFolder,
                                              std::string_view checksum,
                                              std::string_view filename) {
    if (!IsUploadChecksum(checksum))
        return std::nullopt;
    return ConfineRelativePath(uploadsFolder + UpperHex(checksum), filename);
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return IdentityOf(st);
}

FileIdentity IdentityOf(const struct stat& status) {
    FileIdentity id;
    id.device = status.st_dev;
    id.inode = status.st_ino;
    id.size = static_cast<std::int64_t>(status.st_size);
    id.modified = Nanoseconds(status.st_mtim);
    id.changed = Nanoseconds(status.st_ctim);
    return id;
}

namespace {

// Makes the snapshot unless it exists: `copy` fills a temporary file and
// says whether it holds the content named; only then is the file named.
bool MakeSnapshot(const std::string& uploadsFolder, std::string_view checksum,
                  std::string_view filename, const std::function<bool(TemporaryFile&)>& copy) {
    const std::optional<std::string> path = UploadSnapshotPath(uploadsFolder, checksum, filename);
    if (!path)
        throw std::invalid_argument("Not a checksum: " + QuoteName(checksum));
    std::error_code ec;
    if (fs::exists(*path, ec))
        return false;
    const std::string folder = path->substr(0, path->rfind('/'));
    fs::create_directories(folder);
    TemporaryFile file(folder);
    return copy(file) && file.PublishNoReplace(*path);
}

} // namespace

bool MakeUploadSnapshot(const std::string& uploadsFolder, std::string_view checksum,
                        std::string_view filename, const std::string& source,
                        const FileIdentity& hashed) {
    return MakeSnapshot(uploadsFolder, checksum, filename, [&](TemporaryFile& copy) {
        copy.CopyFrom(source);
        // Changed while it was hashed or copied: the copy may not be the
        // content that its folder names.
        return IdentityOf(source) == hashed;
    });
}

bool MakeUploadSnapshot(const std::string& uploadsFolder, std::string_view checksum,
                        std::string_view filename, const std::string& source,
                        const BlockDigests& content) {
    return MakeSnapshot(uploadsFolder, checksum, filename, [&](TemporaryFile& copy) {
        const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in)
            throw FileError(errno, "Cannot open file", source);
        constexpr std::size_t kPiece = 16 * BlockDigests::kBlockSize;
        std::string piece;
        for (std::uint64_t at = 0; at < content.Size(); at += piece.size()) {
            piece.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, content.Size() - at)));
            const ssize_t n = ReadFileAt(in.get(), piece.data(), piece.size(), at);
            if (n < 0)
                throw FileError(errno, "Cannot read file", source);
            if (static_cast<std::size_t>(n) != piece.size() || !content.Matches(at, piece))
                return false;
            copy.Write(piece);
        }
        return true;
    });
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
    ctx.Register().ModifyUploads(ctx.device.Id, [&](const std::string& uploads) {
        return WithUploadChecksum(uploads, filename, checksum, now);
    });
    ctx.log.Log("Sent " + filename + " with checksum " + checksum);
}

} // namespace ferro
