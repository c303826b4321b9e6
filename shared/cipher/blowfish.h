#pragma once

#include "shared/cipher/dec_cipher.h"

namespace ferro {

// The Blowfish block cipher: 64-bit blocks taken as two big-endian 32-bit
// halves, 16 rounds, keys of 0 to 56 bytes, initial P-array and S-boxes from
// the hexadecimal digits of pi.
//
// Working data (4168 bytes): the four S-boxes of 256 words each, then the
// P-array of 18 words.
class TCipher_Blowfish : public TDECCipher {
public:
    TCipher_Blowfish();

    static TCipherContext ClassContext() { return {56, 8, 8, 4168, false}; }
    TCipherContext Context() const override { return ClassContext(); }

protected:
    // The standard key schedule; an empty key leaves the P-array as it is.
    void InitKey(const unsigned char* key, std::size_t size) override;
    void EncodeBlock(const unsigned char* source, unsigned char* dest, std::size_t size) override;
    void DecodeBlock(const unsigned char* source, unsigned char* dest, std::size_t size) override;
};

} // namespace ferro
