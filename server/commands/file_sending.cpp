#include "server/commands/file_sending.h"

#include "server/protocol/request_context.h"
#include "shared/cipher/base64_file.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/platform/unique_fd.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

std::string WithoutTrailingDelimiters(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

} // namespace

std::string FileNamePart(std::string_view name) {
    const std::size_t slash = name.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string ChangeFileExt(std::string_view name, std::string_view extension) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    std::string result(name);
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        result.resize(dot);
    result += extension;
    return result;
}

bool IsIOSClient(const RequestContext& ctx) {
    return SameTextIgnoringCase(ctx.Member("client"), "iOS");
}

void AddFileAsData(RequestContext& ctx, const std::string& path) {
    ctx.reply.AddValue("data",
                       ReplyValue::StreamedText(std::make_shared<FileBase64Producer>(
                           path, IsIOSClient(ctx) ? kIosBase64LineBreak : kBase64LineBreak)));
}

FileBytesProducer::FileBytesProducer(std::string path)
    : path_(std::move(path)), fd_(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!fd_)
        throw FileError(errno, "Cannot open file", path_);
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        throw FileError(errno, "Cannot read file", path_);
    if (S_ISDIR(st.st_mode))
        throw FileError(EISDIR, "Cannot read file", path_);
    size_ = static_cast<std::uint64_t>(st.st_size);
}

void FileBytesProducer::Produce(std::string& out, std::size_t maxBytes) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, size_ - read_));
    const std::size_t start = out.size();
    out.resize(start + want);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd_.get(), out.data() + start + got, want - got,
                                  static_cast<off_t>(read_ + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            out.resize(start);
            throw FileError(n < 0 ? errno : EIO, "Cannot read file", path_);
        }
        got += static_cast<std::size_t>(n);
    }
    read_ += want;
}

std::string ConfineMember(const std::string& folder, std::string_view member, std::string_view name,
                          bool allowSubFolders) {
    try {
        return allowSubFolders ? ConfineRelativePath(folder, name) : ConfineName(folder, name);
    } catch (const ConfinementError& e) {
        throw ConfinementError("Invalid " + std::string(member) + ": " + e.what());
    }
}

std::string DeviceAppFolder(const RequestContext& ctx) {
    const std::string stored = WithoutTrailingDelimiters(FieldText(ctx.device.AppPath));
    return stored.empty() ? stored : ResolveCase(stored);
}

std::string DeviceAppName(const RequestContext& ctx) {
    return FileNamePart(WithoutTrailingDelimiters(FieldText(ctx.device.AppPath)));
}

} // namespace ferro
