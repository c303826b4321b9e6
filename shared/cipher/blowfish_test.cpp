/*
 * Checks the Blowfish cipher against published key, plaintext and ciphertext vectors in both
 * directions, that an empty key behaves like the untouched initial tables, and the sizes its
 * context reports.
 */
#include "shared/cipher/blowfish.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

// Reads pairs of hex digits into bytes; an odd last digit is dropped.
std::string FromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

std::string ToHex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// cmECBx enciphers the single 8-byte block on its own, which is what the vectors describe.
std::string EncipherBlock(std::string_view key, std::string_view plain) {
    TCipher_Blowfish cipher;
    cipher.SetMode(TCipherMode::cmECBx);
    cipher.Init(key);
    return cipher.EncodeBinary(plain);
}

TEST(Blowfish, PublishedTestVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        // Keys of other lengths: the key bytes repeat over the P-array.
        {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
        {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210",
         "05044B62FA52D080"},
    };
    // Each case is traced by its key, so a failing vector is named.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string key = FromHex(c.key);
        EXPECT_EQ(ToHex(EncipherBlock(key, FromHex(c.plain))), c.cipher);

        // A fresh cipher keyed the same way checks the reverse direction.
        TCipher_Blowfish cipher;
        cipher.SetMode(TCipherMode::cmECBx);
        cipher.Init(key);
        EXPECT_EQ(ToHex(cipher.DecodeBinary(FromHex(c.cipher))), c.plain);
    }
}

TEST(Blowfish, EmptyKeyLeavesTheInitialTables) {
    // Zero key bytes XOR nothing into the P-array, exactly like no key at all.
    EXPECT_EQ(ToHex(EncipherBlock("", FromHex("0000000000000000"))), "4EF997456198DD78");
}

TEST(Blowfish, Context) {
    const TCipherContext context = TCipher_Blowfish::ClassContext();
    EXPECT_EQ(context.KeySize, 56);
    EXPECT_EQ(context.BlockSize, 8);
    EXPECT_EQ(context.BufferSize, 8);
    // 4168 = four S-boxes of 256 four-byte words (4096) plus the 18-word P-array (72).
    EXPECT_EQ(context.UserSize, 4168);
    EXPECT_FALSE(context.UserSave);
    // The initialisation vector is one block long.
    EXPECT_EQ(TCipher_Blowfish().InitVectorSize(), 8u);
}

} // namespace
} // namespace ferro
