#pragma once

// Builds small Windows PE images with a version resource for the tests of the
// version reader: a DOS header, the PE headers (PE32 or PE32+), a .text
// section and a .rsrc section holding the resource tree and VS_VERSIONINFO.

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ferro::test {

inline void PutU16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void PutU32(std::string& b, std::size_t at, std::uint32_t v) {
    PutU16(b, at, v & 0xFFFF);
    PutU16(b, at + 2, v >> 16);
}

inline void AppendU16(std::string& b, std::uint32_t v) {
    b.append(2, '\0');
    PutU16(b, b.size() - 2, v);
}

inline void AppendU32(std::string& b, std::uint32_t v) {
    b.append(4, '\0');
    PutU32(b, b.size() - 4, v);
}

inline void Pad4(std::string& b) {
    b.append((4 - b.size() % 4) % 4, '\0');
}

// UTF-16LE of a text, with its NUL when asked.
inline std::string Utf16Le(std::u16string_view text, bool nul) {
    std::string out;
    for (char16_t c : text)
        AppendU16(out, c);
    if (nul)
        AppendU16(out, 0);
    return out;
}

// One block of a version resource: length, value length, type, key, value,
// children; value and children start at 32-bit boundaries. The length does
// not count the padding after the last child.
inline std::string VersionBlock(std::u16string_view key, std::uint16_t type,
                                std::uint16_t valueLength, const std::string& value,
                                const std::vector<std::string>& children) {
    std::string b(6, '\0');
    b += Utf16Le(key, true);
    Pad4(b);
    b += value;
    for (const std::string& child : children) {
        Pad4(b);
        b += child;
    }
    PutU16(b, 0, static_cast<std::uint32_t>(b.size()));
    PutU16(b, 2, valueLength);
    PutU16(b, 4, type);
    return b;
}

struct StringTable {
    std::u16string key; // "040904B0"
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

struct VersionSpec {
    std::uint16_t major = 1;
    std::uint16_t minor = 2;
    std::uint16_t release = 3;
    std::uint16_t build = 4;
    std::uint32_t signature = 0xFEEF04BD;
    std::vector<StringTable> tables{
        {u"040904B0", {{u"CompanyName", u"Kestrum"}, {u"ProductName", u"Kestrum Client"}}}};
    // Language and code page pairs of "Translation"; none leaves VarFileInfo
    // out.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations{{0x0409, 0x04B0}};
};

inline std::string BuildVersionInfo(const VersionSpec& spec) {
    std::string fixed;
    AppendU32(fixed, spec.signature);
    AppendU32(fixed, 0x00010000);
    AppendU32(fixed, (std::uint32_t{spec.major} << 16) | spec.minor);
    AppendU32(fixed, (std::uint32_t{spec.release} << 16) | spec.build);
    AppendU32(fixed, (std::uint32_t{spec.major} << 16) | spec.minor);
    AppendU32(fixed, (std::uint32_t{spec.release} << 16) | spec.build);
    AppendU32(fixed, 0x3F); // flags mask
    AppendU32(fixed, 0);    // flags
    AppendU32(fixed, 0x4);  // 32-bit Windows
    AppendU32(fixed, 0x1);  // application
    AppendU32(fixed, 0);
    AppendU32(fixed, 0);
    AppendU32(fixed, 0);

    std::vector<std::string> children;
    std::vector<std::string> tables;
    for (const StringTable& t : spec.tables) {
        std::vector<std::string> strings;
        for (const auto& [name, value] : t.strings)
            strings.push_back(VersionBlock(name, 1, static_cast<std::uint16_t>(value.size() + 1),
                                           Utf16Le(value, true), {}));
        tables.push_back(VersionBlock(t.key, 1, 0, "", strings));
    }
    if (!tables.empty())
        children.push_back(VersionBlock(u"StringFileInfo", 1, 0, "", tables));
    if (!spec.translations.empty()) {
        std::string value;
        for (const auto& [language, codePage] : spec.translations)
            AppendU32(value, (std::uint32_t{codePage} << 16) | language);
        const std::string var =
            VersionBlock(u"Translation", 0, static_cast<std::uint16_t>(value.size()), value, {});
        children.push_back(VersionBlock(u"VarFileInfo", 1, 0, "", {var}));
    }
    return VersionBlock(u"VS_VERSION_INFO", 0, static_cast<std::uint16_t>(fixed.size()), fixed,
                        children);
}

// A PE image: the headers and .text (`head`, from offset 0) and the .rsrc
// section's data at `resourceOffset`, with the offsets of the fields the
// tests tamper with.
struct PeImage {
    std::string head;
    std::string resource;
    std::uint32_t resourceOffset = 0;

    std::size_t peOffset = 0;          // "PE\0\0"
    std::size_t optionalOffset = 0;    // optional header
    std::size_t resourceDirectory = 0; // data directory 2 (RVA, size) in `head`
    std::size_t resourceSection = 0;   // section header of .rsrc in `head`
    std::size_t typeEntry = 0;         // type 16 entry, in `resource`
    std::size_t nameEntry = 0;         // first name entry, in `resource`
    std::size_t languageEntry = 0;     // first language entry, in `resource`
    std::size_t dataEntry = 0;         // data entry, in `resource`
    std::size_t versionInfo = 0;       // VS_VERSIONINFO, in `resource`
    std::size_t versionInfoSize = 0;

    // The whole file as one string (the gap filled with zeros).
    std::string Flat() const {
        std::string out = head;
        out.resize(resourceOffset, '\0');
        return out + resource;
    }
    // The file offset just past the version block.
    std::size_t VersionEnd() const { return resourceOffset + versionInfo + versionInfoSize; }

    // Writes the file; the gap is left as a hole.
    void Write(const std::string& path) const {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create " + path);
        const bool ok =
            ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
            ::pwrite(fd, resource.data(), resource.size(), resourceOffset) ==
                static_cast<ssize_t>(resource.size());
        ::close(fd);
        if (!ok)
            throw std::runtime_error("cannot write " + path);
    }
};

struct PeOptions {
    bool pe32Plus = false;
    std::uint32_t resourceOffset = 0x400; // file offset of .rsrc, a multiple of 0x200
};

inline PeImage BuildPe(const std::string& versionInfo, const PeOptions& options = {}) {
    constexpr std::uint32_t kTextRva = 0x1000;
    constexpr std::uint32_t kResourceRva = 0x2000;
    PeImage image;
    image.resourceOffset = options.resourceOffset;

    // The resource section: type directory (an icon type, then the version
    // type), name directory, language directory, data entry, version block.
    std::string& r = image.resource;
    auto directory = [&r](std::vector<std::pair<std::uint32_t, std::uint32_t>> entries) {
        const std::size_t at = r.size();
        r.append(12, '\0');
        AppendU16(r, 0);
        AppendU16(r, static_cast<std::uint32_t>(entries.size()));
        for (const auto& [name, target] : entries) {
            AppendU32(r, name);
            AppendU32(r, target);
        }
        return at;
    };
    constexpr std::uint32_t kDirectory = 0x80000000u;
    const std::size_t types = directory({{3, 0}, {16, 0}});
    const std::size_t names = directory({{1, 0}});
    const std::size_t languages = directory({{0x0409, 0}});
    image.typeEntry = types + 16 + 8;
    image.nameEntry = names + 16;
    image.languageEntry = languages + 16;
    PutU32(r, types + 16 + 4, kDirectory | static_cast<std::uint32_t>(names));
    PutU32(r, image.typeEntry + 4, kDirectory | static_cast<std::uint32_t>(names));
    PutU32(r, image.nameEntry + 4, kDirectory | static_cast<std::uint32_t>(languages));
    image.dataEntry = r.size();
    PutU32(r, image.languageEntry + 4, static_cast<std::uint32_t>(image.dataEntry));
    r.append(16, '\0');
    Pad4(r);
    image.versionInfo = r.size();
    image.versionInfoSize = versionInfo.size();
    PutU32(r, image.dataEntry, kResourceRva + static_cast<std::uint32_t>(image.versionInfo));
    PutU32(r, image.dataEntry + 4, static_cast<std::uint32_t>(versionInfo.size()));
    r += versionInfo;
    const auto resourceSize = static_cast<std::uint32_t>(r.size());
    r.resize((r.size() + 0x1FF) & ~std::size_t{0x1FF}, '\0');

    // Headers.
    std::string& h = image.head;
    h.assign(0x200, '\0');
    h[0] = 'M';
    h[1] = 'Z';
    image.peOffset = 0x80;
    PutU32(h, 0x3C, static_cast<std::uint32_t>(image.peOffset));
    std::memcpy(h.data() + image.peOffset, "PE\0\0", 4);
    const std::size_t coff = image.peOffset + 4;
    const std::uint32_t optionalSize = options.pe32Plus ? 240 : 224;
    PutU16(h, coff, options.pe32Plus ? 0x8664 : 0x14C);
    PutU16(h, coff + 2, 2);
    PutU16(h, coff + 16, optionalSize);
    PutU16(h, coff + 18, 0x0102);
    const std::size_t opt = coff + 20;
    image.optionalOffset = opt;
    PutU16(h, opt, options.pe32Plus ? 0x20B : 0x10B);
    const std::size_t countField = options.pe32Plus ? 108 : 92;
    PutU32(h, opt + countField, 16);
    image.resourceDirectory = opt + countField + 4 + 2 * 8;
    PutU32(h, image.resourceDirectory, kResourceRva);
    PutU32(h, image.resourceDirectory + 4, resourceSize);

    const std::size_t sections = opt + optionalSize;
    auto section = [&h](std::size_t at, const char* name, std::uint32_t virtualSize,
                        std::uint32_t rva, std::uint32_t rawSize, std::uint32_t rawOffset) {
        std::memcpy(h.data() + at, name, std::strlen(name));
        PutU32(h, at + 8, virtualSize);
        PutU32(h, at + 12, rva);
        PutU32(h, at + 16, rawSize);
        PutU32(h, at + 20, rawOffset);
    };
    section(sections, ".text", 0x10, kTextRva, 0x200, 0x200);
    image.resourceSection = sections + 40;
    section(image.resourceSection, ".rsrc", resourceSize, kResourceRva,
            static_cast<std::uint32_t>(r.size()), options.resourceOffset);

    h.resize(0x400, '\0');
    h[0x200] = static_cast<char>(0xC3); // ret
    return image;
}

} // namespace ferro::test
