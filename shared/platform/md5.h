#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ferro {

using Md5Digest = std::array<unsigned char, 16>;

// The MD5 digest of a byte string.
Md5Digest Md5Bytes(std::string_view data);

// 32 upper-case hexadecimal digits.
std::string DigestToHex(const Md5Digest& digest);

// The MD5 digest of a file's content, read in blocks, as 32 upper-case
// hexadecimal digits. Throws std::system_error when the file cannot be
// opened or read.
std::string GetFileMD5(const std::string& fileName);

// The same for a file open for reading, from its current position to its
// end; fileName only names it in errors.
std::string GetFdMD5(int fd, const std::string& fileName);

} // namespace ferro
