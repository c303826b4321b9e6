/*
 * Reads the version resource of a PE image from an open descriptor or a file name. It checks the
 * DOS and PE headers and reads the section table, which maps relative virtual addresses onto file
 * offsets. It then walks the resource directory through type, name and language to the first
 * version resource, capped at 64 KiB. ParseVersionInfoBlock reads the block tree: the fixed info
 * gives four version numbers, and the first Translation gives a language and code page. Those two,
 * as eight hex digits, pick the StringFileInfo table whose entries fill `strings`. File reads go
 * through FileRange's bounds checks, and malformed data ends in std::nullopt.
 */
#include "shared/platform/pe_version_resource.h"

#include "shared/platform/unique_fd.h"
#include "shared/text/ascii.h"
#include "shared/text/unicode_text.h"

#include <algorithm>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ferro {

namespace {

constexpr std::uint32_t kResourceTypeVersion = 16;
// A directory entry whose target has this bit set points at another directory; without it, at a
// data entry. The remaining bits are an offset from the resource directory's start.
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
// The fixed part must be at least this long before the version words at offsets 8 and 12 are read
// from it.
constexpr std::size_t kFixedFileInfoSize = 52;
// A version block states its length in 16 bits.
constexpr std::size_t kMaxVersionBlock = 0x10000;

// Little-endian: the bytes 0x34, 0x12 give 0x1234. The caller must ensure both bytes lie inside
// `d`.
std::uint16_t U16(std::string_view d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                      (static_cast<unsigned char>(d[at + 1]) << 8));
}

std::uint32_t U32(std::string_view d, std::size_t at) {
    return static_cast<std::uint32_t>(U16(d, at)) |
           (static_cast<std::uint32_t>(U16(d, at + 2)) << 16);
}

// ---------------------------------------------------------------------------
// The version block: a tree of blocks, each with its length, value length,
// type (0 binary, 1 text), a NUL-terminated UTF-16 key, the value and the
// children, value and children each starting at a 32-bit boundary.

std::size_t Align4(std::size_t offset) {
    // Rounds up to a multiple of 4: 7 gives 8, 8 stays 8, 9 gives 12.
    return (offset + 3) & ~static_cast<std::size_t>(3);
}

// Offsets are absolute within the buffer passed to ReadBlock; `end` is one past the block's last
// byte.
struct Block {
    std::size_t end = 0;
    std::uint16_t valueLength = 0;
    std::u16string key;
    std::size_t valueStart = 0;
    std::size_t childrenStart = 0;
};

std::optional<Block> ReadBlock(std::string_view d, std::size_t start, std::size_t limit) {
    if (limit > d.size() || start > limit || limit - start < 6)
        return std::nullopt;
    const std::size_t length = U16(d, start);
    // The stated length must fit inside `limit`, so a child can never reach past its parent.
    if (length < 6 || length > limit - start)
        return std::nullopt;
    Block b;
    b.end = start + length;
    b.valueLength = U16(d, start + 2);
    const std::uint16_t type = U16(d, start + 4);
    std::size_t pos = start + 6;
    for (;;) {
        // A key with no NUL before the block's end makes the whole block invalid.
        if (b.end - pos < 2)
            return std::nullopt;
        const char16_t c = U16(d, pos);
        pos += 2;
        if (c == 0)
            break;
        b.key.push_back(c);
    }
    // Both starts are clamped to the block's end, so a value length that lies cannot push a later
    // read outside the block.
    b.valueStart = std::min(Align4(pos), b.end);
    // A text value counts UTF-16 units, so a value length of 5 spans 10 bytes; a binary value
    // counts bytes.
    const std::size_t valueBytes = type == 1 ? std::size_t{b.valueLength} * 2 : b.valueLength;
    b.childrenStart = std::min(Align4(b.valueStart + valueBytes), b.end);
    return b;
}

template <typename F>
void ForEachChild(std::string_view d, const Block& parent, F&& visit) {
    std::size_t pos = parent.childrenStart;
    // Walking stops at the first child that fails to parse; children after it are not visited.
    while (pos < parent.end && parent.end - pos >= 6) {
        const std::optional<Block> child = ReadBlock(d, pos, parent.end);
        if (!child)
            break;
        visit(*child);
        pos = Align4(child->end);
    }
}

// A text value: UTF-16 up to its NUL, inside the block. Writers disagree on
// whether the value length counts characters or bytes; either way the text
// ends at its NUL or at the block's end.
std::string TextValue(std::string_view d, const Block& b) {
    // Doubling the value length gives the character-count reading; a byte-count writer gets a
    // larger bound, clipped by the block's end and stopped by the NUL.
    const std::size_t limit = std::min(b.end, b.valueStart + std::size_t{b.valueLength} * 2);
    std::u16string text;
    for (std::size_t pos = b.valueStart; pos + 2 <= limit; pos += 2) {
        const char16_t c = U16(d, pos);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return Utf16ToUtf8(text);
}

// Four upper-case hex digits, high first: 0x04B0 gives "04B0", matching the table keys looked up
// below.
std::string Hex4(std::uint16_t value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kHex[value & 0xF];
        value = static_cast<std::uint16_t>(value >> 4);
    }
    return out;
}

// ---------------------------------------------------------------------------
// The PE image: reads exact ranges of the file, never past its end.

class FileRange {
public:
    FileRange(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    std::optional<std::string> Read(std::uint64_t offset, std::uint64_t length) const {
        // Comparing `length` with size_ - offset, rather than adding offset + length, cannot
        // overflow.
        if (offset > size_ || length > size_ - offset)
            return std::nullopt;
        std::string out(static_cast<std::size_t>(length), '\0');
        // A file cut shorter since its size was taken gives nothing, as a
        // read error does.
        if (ReadFileAt(fd_, out.data(), out.size(), offset) != static_cast<ssize_t>(out.size()))
            return std::nullopt;
        return out;
    }

private:
    int fd_;
    std::uint64_t size_;
};

struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t extent = 0; // bytes of the section present in the file
    std::uint32_t rawPointer = 0;
};

class PeImage {
public:
    PeImage(const FileRange& file, std::vector<Section> sections)
        : file_(file), sections_(std::move(sections)) {}

    // `length` bytes at a relative virtual address, when they lie inside
    // one section's data in the file.
    std::optional<std::string> ReadRva(std::uint64_t rva, std::uint64_t length) const {
        // The first section that contains `rva` decides; a range running past that section's
        // extent fails rather than continuing into another section.
        for (const Section& s : sections_) {
            if (rva < s.virtualAddress || rva - s.virtualAddress >= s.extent)
                continue;
            const std::uint64_t inside = rva - s.virtualAddress;
            if (length > s.extent - inside)
                return std::nullopt;
            return file_.Read(std::uint64_t{s.rawPointer} + inside, length);
        }
        return std::nullopt;
    }

private:
    // A reference, so the FileRange must outlive the PeImage; in ReadVersionResourceData both are
    // locals of the same call.
    const FileRange& file_;
    std::vector<Section> sections_;
};

struct DirectoryEntry {
    std::uint32_t name = 0;
    std::uint32_t target = 0;
};

std::optional<std::vector<DirectoryEntry>>
ReadDirectory(const PeImage& image, std::uint64_t resourceRva, std::uint32_t offset) {
    const std::optional<std::string> header = image.ReadRva(resourceRva + offset, 16);
    if (!header)
        return std::nullopt;
    // Named and ID entries are counted together; each is 8 bytes after the 16-byte header, so at
    // most 131070 entries are read.
    const std::size_t count = std::size_t{U16(*header, 12)} + U16(*header, 14);
    const std::optional<std::string> raw =
        image.ReadRva(resourceRva + offset + 16, std::uint64_t{count} * 8);
    if (!raw)
        return std::nullopt;
    std::vector<DirectoryEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i)
        entries[i] = {U32(*raw, i * 8), U32(*raw, i * 8 + 4)};
    return entries;
}

// Where the PE signature of an image lies: a DOS header ("MZ") whose field
// at 0x3C points at "PE\0\0".
std::optional<std::uint64_t> PeSignatureOffset(const FileRange& file) {
    // Reading 64 bytes makes the pointer at 0x3C, which ends at byte 64, part of what was read.
    const std::optional<std::string> dos = file.Read(0, 64);
    if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z')
        return std::nullopt;
    const std::uint64_t peOffset = U32(*dos, 0x3C);
    const std::optional<std::string> signature = file.Read(peOffset, 4);
    if (!signature || *signature != std::string_view("PE\0\0", 4))
        return std::nullopt;
    return peOffset;
}

// The bytes of the first version resource: type 16, its first name, the
// first language of that name.
std::optional<std::string> ReadVersionResourceData(const FileRange& file) {
    const std::optional<std::uint64_t> signature = PeSignatureOffset(file);
    if (!signature)
        return std::nullopt;
    const std::uint64_t peOffset = *signature;

    // Four bytes of signature and twenty of header; the section count and the optional header's
    // size are read from fixed offsets in it.
    const std::optional<std::string> coff = file.Read(peOffset, 24);
    if (!coff)
        return std::nullopt;
    const std::size_t sectionCount = U16(*coff, 6);
    const std::size_t optionalSize = U16(*coff, 20);

    const std::uint64_t optionalOffset = peOffset + 24;
    const std::optional<std::string> optional = file.Read(optionalOffset, optionalSize);
    // A zero-length read succeeds, so the size check is what keeps U16 from reading past an empty
    // string.
    if (!optional || optionalSize < 2)
        return std::nullopt;
    std::size_t countField = 0;
    switch (U16(*optional, 0)) {
    case 0x10B: // PE32
        countField = 92;
        break;
    case 0x20B: // PE32+
        countField = 108;
        break;
    default:
        return std::nullopt;
    }
    // The data directories follow the count field, 8 bytes each. The resource entry is index 2, at
    // byte 112 for PE32 (96 + 16) and 128 for PE32+.
    const std::size_t directories = countField + 4;
    constexpr std::size_t kResourceDirectory = 2;
    // The count must exceed 2 for the resource entry to be present at all.
    if (optionalSize < directories + (kResourceDirectory + 1) * 8 ||
        U32(*optional, countField) <= kResourceDirectory)
        return std::nullopt;
    const std::uint32_t resourceRva = U32(*optional, directories + kResourceDirectory * 8);
    if (resourceRva == 0)
        return std::nullopt;

    // The section table starts right after the optional header, 40 bytes per section.
    const std::optional<std::string> table =
        file.Read(optionalOffset + optionalSize, std::uint64_t{sectionCount} * 40);
    if (!table)
        return std::nullopt;
    std::vector<Section> sections(sectionCount);
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::size_t at = i * 40;
        const std::uint32_t virtualSize = U32(*table, at + 8);
        const std::uint32_t rawSize = U32(*table, at + 16);
        sections[i].virtualAddress = U32(*table, at + 12);
        // The extent is the smaller of the two sizes, so a virtual size of 0x1200 with 0x1000 raw
        // bytes gives 0x1000. Addresses past the raw data find nothing, since those bytes are not
        // in the file.
        sections[i].extent = virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize;
        sections[i].rawPointer = U32(*table, at + 20);
    }
    const PeImage image(file, std::move(sections));

    const auto types = ReadDirectory(image, resourceRva, 0);
    if (!types)
        return std::nullopt;
    // The first entry whose ID is 16 is used; the high bit must then mark it as leading to the
    // name level.
    const auto version = std::find_if(types->begin(), types->end(), [](const DirectoryEntry& e) {
        return e.name == kResourceTypeVersion;
    });
    if (version == types->end() || (version->target & kHighBit) == 0)
        return std::nullopt;
    const auto names = ReadDirectory(image, resourceRva, version->target & ~kHighBit);
    if (!names || names->empty() || (names->front().target & kHighBit) == 0)
        return std::nullopt;
    const auto languages = ReadDirectory(image, resourceRva, names->front().target & ~kHighBit);
    // At the language level the target must be a data entry, so here the high bit must be clear.
    if (!languages || languages->empty() || (languages->front().target & kHighBit) != 0)
        return std::nullopt;
    const std::optional<std::string> dataEntry =
        image.ReadRva(std::uint64_t{resourceRva} + languages->front().target, 16);
    if (!dataEntry)
        return std::nullopt;
    // The data entry holds a full relative virtual address, not one from the resource directory's
    // start, so it is mapped through the sections as is.
    const std::uint32_t dataRva = U32(*dataEntry, 0);
    const std::uint32_t dataSize = U32(*dataEntry, 4);
    return image.ReadRva(dataRva, std::min<std::uint64_t>(dataSize, kMaxVersionBlock));
}

} // namespace

std::string PeVersionResource::String(std::string_view name) const {
    // An exact key wins; otherwise the first key equal ignoring ASCII case that the iteration
    // meets. No match gives an empty string, the same as an empty value.
    const auto exact = strings.find(std::string(name));
    if (exact != strings.end())
        return exact->second;
    for (const auto& [key, value] : strings) {
        if (EqualsIgnoringAsciiCase(key, name))
            return value;
    }
    return {};
}

std::optional<PeVersionResource> ParseVersionInfoBlock(std::string_view d) {
    const std::optional<Block> root = ReadBlock(d, 0, d.size());
    // The root must carry the fixed info, checked by signature, with room for all 52 bytes before
    // any field of it is read.
    if (!root || !EqualsIgnoringAsciiCase(root->key, "VS_VERSION_INFO") ||
        root->valueLength < kFixedFileInfoSize ||
        root->end - root->valueStart < kFixedFileInfoSize ||
        U32(d, root->valueStart) != kFixedFileInfoSignature)
        return std::nullopt;

    PeVersionResource result;
    // Each 32-bit word holds two 16-bit parts, high half first: a high word of 0x00020005 gives
    // major 2, minor 5.
    const std::uint32_t high = U32(d, root->valueStart + 8);
    const std::uint32_t low = U32(d, root->valueStart + 12);
    result.major = static_cast<std::uint16_t>(high >> 16);
    result.minor = static_cast<std::uint16_t>(high & 0xFFFF);
    result.release = static_cast<std::uint16_t>(low >> 16);
    result.build = static_cast<std::uint16_t>(low & 0xFFFF);

    bool haveTranslation = false;
    // Tables are collected rather than read at once, because the Translation that picks one may
    // follow StringFileInfo in the block.
    std::vector<Block> tables;
    ForEachChild(d, *root, [&](const Block& child) {
        if (EqualsIgnoringAsciiCase(child.key, "StringFileInfo")) {
            ForEachChild(d, child, [&](const Block& table) { tables.push_back(table); });
        } else if (EqualsIgnoringAsciiCase(child.key, "VarFileInfo")) {
            ForEachChild(d, child, [&](const Block& var) {
                // Only the first Translation counts, and only with room for its 4 bytes of
                // language and code page.
                if (haveTranslation || !EqualsIgnoringAsciiCase(var.key, "Translation") ||
                    var.valueLength < 4 || var.end - var.valueStart < 4)
                    return;
                result.language = U16(d, var.valueStart);
                result.codePage = U16(d, var.valueStart + 2);
                haveTranslation = true;
            });
        }
    });
    // Without a Translation there is no result at all, even though the version numbers were read.
    if (!haveTranslation)
        return std::nullopt;

    // Language 0x0409 with code page 0x04B0 gives the key "040904B0".
    const std::string tableKey = Hex4(result.language) + Hex4(result.codePage);
    const auto table = std::find_if(tables.begin(), tables.end(), [&](const Block& t) {
        return EqualsIgnoringAsciiCase(t.key, tableKey);
    });
    if (table != tables.end()) {
        ForEachChild(d, *table, [&](const Block& entry) {
            // An entry with no value gets an empty string without reading its bytes.
            const std::string value = entry.valueLength == 0 ? std::string() : TextValue(d, entry);
            // emplace keeps the first entry of a key seen twice.
            result.strings.emplace(Utf16ToUtf8(entry.key), value);
        });
    }
    return result;
}

namespace {

// The regular file open on `fd`, with its size; nothing for anything else.
std::optional<FileRange> RegularFileRange(int fd) {
    struct stat st {};
    // Anything that is not a regular file with content is refused before any read, so a FIFO or a
    // device is never read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return std::nullopt;
    return FileRange(fd, static_cast<std::uint64_t>(st.st_size));
}

} // namespace

bool IsPeImage(int fd) {
    const std::optional<FileRange> file = RegularFileRange(fd);
    // Only the DOS header and the PE signature are checked, not the rest of the headers.
    return file && PeSignatureOffset(*file).has_value();
}

std::optional<PeVersionResource> ReadPeVersionResource(int fd) {
    const std::optional<FileRange> file = RegularFileRange(fd);
    if (!file)
        return std::nullopt;
    const std::optional<std::string> data = ReadVersionResourceData(*file);
    if (!data)
        return std::nullopt;
    return ParseVersionInfoBlock(*data);
}

std::optional<PeVersionResource> ReadPeVersionResource(const std::string& fileName) {
    // Closes the descriptor on every return from this function.
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0)
                ::close(fd);
        }
    } file{::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0)
        return std::nullopt;
    return ReadPeVersionResource(file.fd);
}

} // namespace ferro
