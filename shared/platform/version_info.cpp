/*
 * Fills TFileVersionInfo for a file and compares dotted version strings. GetInfoFor opens the file
 * without waiting on it and takes the version numbers from the compiled-in constants when the file
 * is the running program, or otherwise from its PE version resource. It then reads the creation
 * and modification times through statx. GetFileVersionString formats the leading parts of the
 * version, IsNewerVersion compares up to four dot-separated integers, and ClearBit clears a single
 * bit.
 */
#include "shared/platform/version_info.h"

#include "ferro/version.h"
#include "shared/platform/pe_version_resource.h"
#include "shared/platform/unique_fd.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

// True when the open file is the program file of this process.
bool IsOwnProgram(int fd) {
    struct stat self {};
    struct stat file {};
    // stat follows the /proc/self/exe link, so a matching device and inode mean the same file,
    // even when it was opened under another path.
    return ::stat("/proc/self/exe", &self) == 0 && ::fstat(fd, &file) == 0 &&
           self.st_dev == file.st_dev && self.st_ino == file.st_ino;
}

struct timespec ToTimespec(const struct statx_timestamp& t) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return ts;
}

std::int32_t VersionPart(std::string_view text) {
    std::string_view digits = text;
    // Text such as "+5" gives 5, but "+-5" is refused below, so a sign is accepted only once.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::int32_t value = 0;
    // from_chars takes an optional "-" itself; a "+-" is refused below.
    const bool negative = !digits.empty() && digits.front() == '-';
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        (negative && text.front() == '+'))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

std::array<std::int32_t, 4> SplitVersion(std::string_view text) {
    // Parts that are absent stay -1, so "1.2" becomes {1, 2, -1, -1}, and any part after the
    // fourth is ignored.
    std::array<std::int32_t, 4> parts{-1, -1, -1, -1};
    for (std::int32_t& part : parts) {
        if (text.empty())
            break;
        const std::size_t dot = text.find('.');
        part = VersionPart(text.substr(0, dot));
        // A trailing dot leaves empty text, which ends the loop, so "1." gives {1, -1, -1, -1}; an
        // empty part in the middle, as in "1..2", reaches VersionPart and throws.
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return parts;
}

} // namespace

void TFileVersionInfo::GetInfoFor(const std::string& fileName) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. When the open fails, every field keeps its value from before.
    const UniqueFd file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        return;

    // The running program takes its version from compile-time constants and clears every text
    // field.
    if (IsOwnProgram(file.get())) {
        major_ = static_cast<std::uint16_t>(kProgramVersionMajor);
        minor_ = static_cast<std::uint16_t>(kProgramVersionMinor);
        release_ = static_cast<std::uint16_t>(kProgramVersionPatch);
        build_ = static_cast<std::uint16_t>(kProgramVersionTweak);
        companyName_.clear();
        fileDescription_.clear();
        fileVersionText_.clear();
        internalName_.clear();
        legalCopyright_.clear();
        productName_.clear();
        productVersion_.clear();
    } else {
        const std::optional<PeVersionResource> resource = ReadPeVersionResource(file.get());
        // A file without a version resource returns before the dates are read, so its dates also
        // keep their earlier values.
        if (!resource)
            return;
        major_ = resource->major;
        minor_ = resource->minor;
        release_ = resource->release;
        build_ = resource->build;
        companyName_ = resource->String("CompanyName");
        fileDescription_ = resource->String("FileDescription");
        fileVersionText_ = resource->String("FileVersion");
        internalName_ = resource->String("InternalName");
        legalCopyright_ = resource->String("LegalCopyright");
        productName_ = resource->String("ProductName");
        productVersion_ = resource->String("ProductVersion");
    }

    struct statx attributes {};
    if (::statx(file.get(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &attributes) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "Cannot read the attributes of \"" + fileName + "\"");
    if ((attributes.stx_mask & STATX_MTIME) == 0)
        throw std::system_error(ENODATA, std::generic_category(),
                                "Cannot read the last write time of \"" + fileName + "\"");
    const struct timespec modified = ToTimespec(attributes.stx_mtime);
    const struct timespec created =
        (attributes.stx_mask & STATX_BTIME) != 0 ? ToTimespec(attributes.stx_btime) : modified;
    dateCreated_ = ToLocalDateTime(created);
    dateModified_ = ToLocalDateTime(modified);
}

std::string TFileVersionInfo::FileVersion() const {
    return std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(release_) +
           "." + std::to_string(build_);
}

std::string GetFileVersionString(const std::string& fileName, int parts) {
    TFileVersionInfo info;
    info.GetInfoFor(fileName);
    const std::array<unsigned, 4> numbers{info.Major(), info.Minor(), info.Release(), info.Build()};
    std::string out;
    // Parts beyond 4 are clamped, and a count of 0 or less gives an empty string.
    for (int i = 0; i < parts && i < 4; ++i) {
        if (i > 0)
            out += '.';
        out += std::to_string(numbers[static_cast<std::size_t>(i)]);
    }
    return out;
}

bool IsNewerVersion(const std::string& current, const std::string& other) {
    const std::array<std::int32_t, 4> mine = SplitVersion(current);
    const std::array<std::int32_t, 4> theirs = SplitVersion(other);
    for (std::size_t i = 0; i < mine.size(); ++i) {
        // The first part that differs decides the result; a part that is absent counts as -1, so
        // "1.2.0" is newer than "1.2".
        if (theirs[i] != mine[i])
            return theirs[i] > mine[i];
    }
    return false;
}

std::int32_t ClearBit(std::int32_t value, std::uint8_t bit) {
    // The bit is counted from 1: bit 1 clears bit 0, so 5 becomes 4, while bit 0 and bit 32 both
    // wrap to bit 31.
    const unsigned shift = (static_cast<unsigned>(bit) + 31u) % 32u;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) & ~(1u << shift));
}

} // namespace ferro
