/*
 * Enciphers and deciphers app-file text with Blowfish keyed by the MD5 digest of the password.
 * Every call builds its own cipher and key on the stack, which is why the routines share no state.
 */
#include "shared/cipher/cipher_routines.h"

#include "shared/cipher/blowfish.h"
#include "shared/platform/md5.h"

#include <openssl/crypto.h>

namespace ferro {

namespace {

// The key digest, wiped when it goes.
class CipherKey {
public:
    explicit CipherKey(std::string_view password)
        : digest_(Md5Bytes(password.empty() ? kDefaultCipherKey : password)) {}
    CipherKey(const CipherKey&) = delete;
    CipherKey& operator=(const CipherKey&) = delete;
    // OPENSSL_cleanse wipes the digest in a way the compiler may not drop as a dead store.
    ~CipherKey() { OPENSSL_cleanse(digest_.data(), digest_.size()); }
    const unsigned char* data() const { return digest_.data(); }
    std::size_t size() const { return digest_.size(); }

private:
    Md5Digest digest_;
};

void InitAppFileCipher(TCipher_Blowfish& cipher, std::string_view password) {
    const CipherKey key(password);
    cipher.SetMode(TCipherMode::cmCTSx);
    // No vector is passed; the 0xFF fill gives the vector of eight enciphered 0xFF bytes that
    // stored files expect.
    cipher.Init(key.data(), key.size(), nullptr, 0, 0xFF);
}

} // namespace

std::string EncryptString(std::string_view source, std::string_view password,
                          const TDECFormat* format) {
    // An empty input returns at once, before any key is derived.
    if (source.empty())
        return {};
    TCipher_Blowfish cipher;
    InitAppFileCipher(cipher, password);
    return cipher.EncodeBinary(source, format);
}

std::string DecryptString(std::string_view source, std::string_view password,
                          const TDECFormat* format) {
    if (source.empty())
        return {};
    TCipher_Blowfish cipher;
    InitAppFileCipher(cipher, password);
    return cipher.DecodeBinary(source, format);
}

// The format object lives on this call's stack frame only.
std::string EncryptMIME64(std::string_view source, std::string_view password) {
    const TFormat_MIME64 format;
    return EncryptString(source, password, &format);
}

std::string DecryptMIME64(std::string_view source, std::string_view password) {
    const TFormat_MIME64 format;
    return DecryptString(source, password, &format);
}

} // namespace ferro
