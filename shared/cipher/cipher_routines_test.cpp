/*
 * Pins the app-file cipher to its stored format: a known answer, the default key for an empty
 * password, how a partial last block is handled, lengths, tolerant Base64 reading, wrong
 * passwords, threads and a code-page round trip.
 */
#include "shared/cipher/blowfish.h"
#include "shared/cipher/cipher_routines.h"
#include "shared/platform/md5.h"
#include "shared/text/code_page.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace ferro {
namespace {

const std::string kPassword = "tqvo";

// Repeats A to Z, so Text(30) is the alphabet followed by A to D.
std::string Text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('A' + i % 26);
    return s;
}

// The app-file key and vector in another mode.
std::string EncodeWithMode(TCipherMode mode, const std::string& plain) {
    // The same key and vector as the app-file routines with only the mode changed, so their
    // outputs can be compared.
    const Md5Digest key = Md5Bytes(kPassword);
    TCipher_Blowfish cipher;
    cipher.SetMode(mode);
    cipher.Init(key.data(), key.size(), nullptr, 0, 0xFF);
    return cipher.EncodeBinary(plain);
}

TEST(CipherRoutines, KnownAnswerKeepsStoredFilesReadable) {
    const std::string text = "object TKestrumFile\r\n";
    EXPECT_EQ(EncryptMIME64(text, kPassword), "0T0nZzQXjeg8UNHFqZV589zinI+s");
    EXPECT_EQ(DecryptMIME64("0T0nZzQXjeg8UNHFqZV589zinI+s", kPassword), text);
}

TEST(CipherRoutines, EmptySourceGivesEmptyResult) {
    for (const char* password : {"", "tqvo"}) {
        EXPECT_EQ(EncryptMIME64("", password), "");
        EXPECT_EQ(DecryptMIME64("", password), "");
        EXPECT_EQ(EncryptString("", password), "");
        EXPECT_EQ(DecryptString("", password), "");
    }
}

TEST(CipherRoutines, EmptyPasswordUsesTheDefaultKey) {
    EXPECT_EQ(kDefaultCipherKey, "qmvotyhbnexcuipz");
    const std::string plain = Text(30);
    EXPECT_EQ(EncryptString(plain, ""), EncryptString(plain, "qmvotyhbnexcuipz"));
    EXPECT_NE(EncryptString(plain, ""), EncryptString(plain, kPassword));
    EXPECT_EQ(DecryptString(EncryptString(plain, ""), ""), plain);
}

TEST(CipherRoutines, BlocksAndByteTail) {
    // Below one block, the app-file mode gives the same bytes as byte-wise cmCFS8 with the same
    // key and vector.
    for (std::size_t n = 1; n <= 7; ++n) // the byte-wise tail alone
        EXPECT_EQ(EncryptString(Text(n), kPassword), EncodeWithMode(TCipherMode::cmCFS8, Text(n)));
    for (const std::size_t n : {8u, 16u}) { // whole blocks, no tail
        // A cipher with no mode set gives the same bytes for whole blocks, and is left in the
        // encode state.
        TCipher_Blowfish cipher;
        const Md5Digest key = Md5Bytes(kPassword);
        cipher.Init(key.data(), key.size(), nullptr, 0, 0xFF);
        EXPECT_EQ(cipher.EncodeBinary(Text(n)), EncryptString(Text(n), kPassword));
        EXPECT_EQ(cipher.State(), TCipherState::csEncode);
    }
    // Nine bytes: one block, then one tail byte from the block's feedback.
    const std::string nine = EncryptString(Text(9), kPassword);
    EXPECT_EQ(nine.substr(0, 8), EncryptString(Text(8), kPassword));
    EXPECT_NE(nine[8], EncryptString(Text(9).substr(8), kPassword)[0]);
    // Deciphering undoes the block and the tail byte together.
    EXPECT_EQ(DecryptString(nine, kPassword), Text(9));

    // A common 8-byte start gives a common cipher start, and only that.
    const std::string a = EncryptString("01234567 first text", kPassword);
    const std::string b = EncryptString("01234567 other text", kPassword);
    EXPECT_EQ(a.substr(0, 8), b.substr(0, 8));
    EXPECT_NE(a.substr(8, 1), b.substr(8, 1));
}

TEST(CipherRoutines, LengthsAndBase64Form) {
    for (std::size_t n = 0; n <= 40; ++n) {
        const std::string plain = Text(n);
        EXPECT_EQ(EncryptString(plain, kPassword).size(), n);
        const std::string text = EncryptMIME64(plain, kPassword);
        // Padded Base64 length without line breaks: 10 bytes give (10 + 2) / 3 * 4 = 16
        // characters.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(DecryptMIME64(text, kPassword), plain);
    }
}

TEST(CipherRoutines, Base64TextMayBeSplitOrFollowedByJunk) {
    const std::string plain = Text(100) + "\r\n\xE8\x9E\xFD";
    const std::string text = EncryptMIME64(plain, kPassword);
    // 100 letters, CRLF and three bytes make 105, a multiple of 3, so 140 characters and no '='.
    ASSERT_NE(text.back(), '='); // 105 bytes: no padding
    for (const std::size_t width : {1u, 3u, 64u, 76u}) {
        std::string lines;
        for (std::size_t i = 0; i < text.size(); i += width)
            lines += text.substr(i, width) + "\r\n";
        // Line breaks inserted at any width are skipped by the decoder.
        EXPECT_EQ(DecryptMIME64(lines, kPassword), plain) << width;
    }
    const std::string padded = EncryptMIME64(Text(20), kPassword);
    ASSERT_EQ(padded.back(), '=');
    // Text(20) leaves 20 mod 3 = 2 bytes in its last group, so one '=' ends the text and the
    // Base64 after it is ignored.
    EXPECT_EQ(DecryptMIME64(padded + "\r\nQUJDREVGR0g=", kPassword), Text(20));
}

TEST(CipherRoutines, WrongPasswordGivesOtherBytesOfTheSameLength) {
    const std::string plain = Text(33);
    const std::string text = EncryptMIME64(plain, kPassword);
    std::string wrong;
    // The password differs only in the case of one letter; deciphering still succeeds, giving
    // other bytes.
    EXPECT_NO_THROW(wrong = DecryptMIME64(text, "tqvO"));
    EXPECT_EQ(wrong.size(), plain.size());
    EXPECT_NE(wrong, plain);
}

TEST(CipherRoutines, ConcurrentCallsShareNothing) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                // Each thread uses its own password and lengths from t*7 to t*7+49, so any state
                // shared between threads would show as a mismatch.
                const std::string plain = Text(static_cast<std::size_t>(t * 7 + i % 50));
                const std::string password = "pw" + std::to_string(t);
                if (DecryptMIME64(EncryptMIME64(plain, password), password) != plain)
                    ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

TEST(CodePage, AccentedTextThroughTheAppFileCipher) {
    const CodePage cp1250;
    const std::string text = "Grüße aus Brno: čeština, ÄÖÜ, ř ž ů\r\n";
    // The ANSI bytes of the text are enciphered, and the deciphered bytes are converted back, so
    // the accented letters survive.
    const std::string stored = EncryptMIME64(cp1250.ToAnsi(text), "tqvo");
    EXPECT_EQ(cp1250.FromAnsi(DecryptMIME64(stored, "tqvo")), text);
}

} // namespace
} // namespace ferro
