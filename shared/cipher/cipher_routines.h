#pragma once

#include "shared/cipher/mime64.h"

#include <string>
#include <string_view>

namespace ferro {

// The app-file text cipher. All arguments and results are byte strings: text
// goes in converted to the ANSI code page (see CodePage) and deciphered bytes
// are read back in that same code page.
//
// Key: the raw MD5 digest of the password (kDefaultCipherKey when the
// password is empty); Blowfish in mode cmCTSx; initialisation vector: the
// encipherment of eight 0xFF bytes. The cipher bytes are exactly as long as
// the plain bytes. Stored files depend on every one of these details.
//
// A wrong password raises nothing: it gives bytes of the same length that
// are not the plain text. The routines share no state and may run on several
// threads at once.

// The key string used in place of an empty password. It belongs to the stored
// format: changing it makes existing files unreadable.
inline constexpr std::string_view kDefaultCipherKey = "qmvotyhbnexcuipz";

// `format` writes the cipher bytes (raw bytes when none is given).
std::string EncryptString(std::string_view source, std::string_view password,
                          const TDECFormat* format = nullptr);
// `format` reads `source` (raw bytes when none is given).
std::string DecryptString(std::string_view source, std::string_view password,
                          const TDECFormat* format = nullptr);

// The same with Base64 text (TFormat_MIME64) on the cipher side.
std::string EncryptMIME64(std::string_view source, std::string_view password);
std::string DecryptMIME64(std::string_view source, std::string_view password);

} // namespace ferro
