/*
 * Tests the mode engine through the Blowfish cipher, which has 8-byte blocks and a 56-byte maximum
 * key, as the tests themselves assert. The tests cover round trips of every mode at every length,
 * whole and split into pieces, and each mode's chaining checked against single ECB blocks. They
 * also cover the state machine and its exact messages, vector construction, Done and the MAC, mode
 * changes, Protect, formats, chunked streams with progress calls, and file encoding with atomic
 * replacement. Cipher gives a keyed object in any mode, and Bytes gives repeatable data.
 */
#include "shared/cipher/blowfish.h"
#include "shared/cipher/dec_cipher.h"
#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <system_error>
#include <vector>

namespace ferro {
namespace {

const std::string kKey = "a sixteen byte k";

constexpr TCipherMode kAllModes[] = {
    TCipherMode::cmCTSx, TCipherMode::cmCBCx, TCipherMode::cmCFB8,
    TCipherMode::cmCFBx, TCipherMode::cmOFB8, TCipherMode::cmOFBx,
    TCipherMode::cmCFS8, TCipherMode::cmCFSx, TCipherMode::cmECBx,
};

// Modes that accept pieces of any length without ending the message.
bool IsStreamMode(TCipherMode mode) {
    return mode != TCipherMode::cmCTSx && mode != TCipherMode::cmCBCx &&
           mode != TCipherMode::cmECBx;
}

// Byte i is (i * 131 + seed * 17 + 5) mod 256, so seed 1 starts 22, 153, 28.
std::string Bytes(std::size_t n, int seed = 1) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 17 + 5) & 0xFF);
    return s;
}

// A cipher with kKey and the default vector in the given mode.
struct Cipher : TCipher_Blowfish {
    // The mode is set before Init; on a fresh object in csNew, SetMode needs no Done.
    explicit Cipher(TCipherMode mode = TCipherMode::cmCTSx) {
        SetMode(mode);
        Init(kKey);
    }
};

// Sorted so two listings compare equal whatever the iteration order.
std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DecCipher, NewCipherStartsInCtsMode) {
    TCipher_Blowfish cipher;
    EXPECT_EQ(cipher.Mode(), TCipherMode::cmCTSx);
    EXPECT_EQ(cipher.State(), TCipherState::csNew);
}

TEST(DecCipher, EveryModeRoundTripsEveryLength) {
    // Pieces of varying size; the stream modes must give the same bytes as in
    // one call, the block modes take whole blocks and then the rest.
    const std::size_t pieces[] = {1, 3, 8, 2, 7, 5, 9, 16, 4};
    for (const TCipherMode mode : kAllModes) {
        for (std::size_t n = 0; n <= 40; ++n) {
            SCOPED_TRACE(std::string(CipherModeName(mode)) + " length " + std::to_string(n));
            // ECB refuses lengths that are not whole 8-byte blocks.
            if (mode == TCipherMode::cmECBx && n % 8 != 0)
                continue;
            const std::string plain = Bytes(n);
            const std::string enciphered = Cipher(mode).EncodeBinary(plain);
            ASSERT_EQ(enciphered.size(), n);
            if (n >= 8) {
                EXPECT_NE(enciphered, plain);
            }

            std::string decoded = enciphered;
            // Decoding in place checks that a source and destination in the same buffer work.
            Cipher(mode).Decode(decoded.data(), decoded.data(), n); // in place
            EXPECT_EQ(decoded, plain);

            Cipher pieceEncoder(mode);
            Cipher pieceDecoder(mode);
            std::string pieceCipher;
            std::string pieceDecoded;
            std::size_t pos = 0;
            for (std::size_t i = 0; pos < n; ++i) {
                std::size_t size = std::min(pieces[i % std::size(pieces)], n - pos);
                if (!IsStreamMode(mode))
                    size = n - pos >= 8 ? 8 * std::max<std::size_t>(1, size / 8) : n - pos;
                pieceCipher += pieceEncoder.EncodeBinary(plain.substr(pos, size));
                pieceDecoded += pieceDecoder.DecodeBinary(enciphered.substr(pos, size));
                pos += size;
            }
            // Splitting must not change the result.
            EXPECT_EQ(pieceCipher, enciphered);
            EXPECT_EQ(pieceDecoded, plain);
        }
    }
}

TEST(DecCipher, ModesFollowTheirFeedbackRules) {
    // Checked against the block cipher alone (ECB) for two 8-byte blocks.
    const std::string p = Bytes(16);
    Cipher ecb(TCipherMode::cmECBx);
    auto e = [&](const std::string& block) {
        // Done before each block makes every call a fresh single-block encipherment.
        ecb.Done();
        return ecb.EncodeBinary(block);
    };
    auto xored = [](std::string a, const std::string& b) {
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = static_cast<char>(a[i] ^ b[i]);
        return a;
    };
    const std::string iv = Cipher().InitVector();
    const std::string p1 = p.substr(0, 8);
    const std::string p2 = p.substr(8);

    const std::string cts1 = e(xored(p1, iv));
    // The CTS feedback for the second block is the vector XOR the first cipher block.
    const std::string cts2 = e(xored(p2, xored(iv, cts1)));
    EXPECT_EQ(Cipher(TCipherMode::cmCTSx).EncodeBinary(p), cts1 + cts2);

    const std::string cbc1 = e(xored(p1, iv));
    EXPECT_EQ(Cipher(TCipherMode::cmCBCx).EncodeBinary(p), cbc1 + e(xored(p2, cbc1)));

    const std::string cfb1 = xored(p1, e(iv));
    // CFB enciphers the previous cipher block to get the next key block.
    EXPECT_EQ(Cipher(TCipherMode::cmCFBx).EncodeBinary(p), cfb1 + xored(p2, e(cfb1)));

    const std::string ofbKey = e(iv);
    // OFB enciphers its own key block again, independent of the data.
    EXPECT_EQ(Cipher(TCipherMode::cmOFBx).EncodeBinary(p),
              xored(p1, ofbKey) + xored(p2, e(ofbKey)));

    const std::string cfs1 = xored(p1, e(iv));
    // CFS XORs the first cipher block into the vector register.
    EXPECT_EQ(Cipher(TCipherMode::cmCFSx).EncodeBinary(p), cfs1 + xored(p2, e(xored(iv, cfs1))));

    // Byte-wise modes: the first byte uses E(vector)[0]; they part at the
    // register's last byte.
    const char k0 = e(iv)[0];
    for (const TCipherMode mode : {TCipherMode::cmCFB8, TCipherMode::cmOFB8, TCipherMode::cmCFS8}) {
        const std::string c = Cipher(mode).EncodeBinary(p.substr(0, 1));
        EXPECT_EQ(c[0], static_cast<char>(p[0] ^ k0)) << CipherModeName(mode);
    }
    // The register after one byte: vector bytes 1..7 plus the byte each mode feeds in.
    std::string shifted = iv.substr(1);
    const char c0 = static_cast<char>(p[0] ^ k0);
    const std::string cfb8 = Cipher(TCipherMode::cmCFB8).EncodeBinary(p.substr(0, 2));
    EXPECT_EQ(cfb8[1], static_cast<char>(p[1] ^ e(shifted + c0)[0]));
    const std::string ofb8 = Cipher(TCipherMode::cmOFB8).EncodeBinary(p.substr(0, 2));
    EXPECT_EQ(ofb8[1], static_cast<char>(p[1] ^ e(shifted + k0)[0]));
    const std::string cfs8 = Cipher(TCipherMode::cmCFS8).EncodeBinary(p.substr(0, 2));
    // CFS8 XORs the cipher byte into the stale last byte, hence iv[7] ^ c0.
    EXPECT_EQ(cfs8[1], static_cast<char>(p[1] ^ e(shifted + static_cast<char>(iv[7] ^ c0))[0]));
}

TEST(DecCipher, StateChecks) {
    const std::string notValid = "Cipher is not in valid state for this action";
    const std::string padded = "Cipher has already been padded, cannot process message";
    struct Case {
        const char* name;
        std::function<void(TDECCipher&)> run;
        std::string message;
    };
    // Each case runs on a fresh keyed CTS cipher and must throw exactly the listed message; 57 key
    // bytes and 9 vector bytes exceed the 56 and 8 allowed.
    const Case cases[] = {
        {"encode without key",
         [](TDECCipher& c) {
             c.Protect();
             c.EncodeBinary("x");
         },
         notValid},
        {"decode without key",
         [](TDECCipher& c) {
             c.Protect();
             c.DecodeBinary("x");
         },
         notValid},
        {"encode after a tail",
         [](TDECCipher& c) {
             // 9 bytes are one block plus a 1-byte tail, which pads the message.
             c.EncodeBinary(Bytes(9));
             c.EncodeBinary(Bytes(8));
         },
         padded},
        {"decode after a tail",
         [](TDECCipher& c) {
             // In CTS, 3 bytes are all tail, so the second call is refused.
             c.DecodeBinary(Bytes(3));
             c.DecodeBinary(Bytes(3));
         },
         padded},
        {"decode while encoding",
         [](TDECCipher& c) {
             c.EncodeBinary(Bytes(8));
             c.DecodeBinary(Bytes(8));
         },
         notValid},
        {"encode while decoding",
         [](TDECCipher& c) {
             c.DecodeBinary(Bytes(8));
             c.EncodeBinary(Bytes(8));
         },
         notValid},
        {"key too long", [](TDECCipher& c) { c.Init(Bytes(57)); },
         "Keymaterial is too large for use (Security Issue)"},
        {"vector too long", [](TDECCipher& c) { c.Init(kKey, Bytes(9)); },
         "Initvector is too large for use (Security Issue)"},
        {"ECB remainder",
         [](TDECCipher& c) {
             c.SetMode(TCipherMode::cmECBx);
             c.EncodeBinary(Bytes(12));
         },
         "Message length for cmECBx must be a multiple of 8 bytes"},
        {"ECB MAC",
         [](TDECCipher& c) {
             c.SetMode(TCipherMode::cmECBx);
             c.CalcMAC();
         },
         "Invalid Cipher mode to compute MAC"},
        {"MAC without key",
         [](TDECCipher& c) {
             c.Protect();
             c.CalcMAC();
         },
         notValid},
    };
    for (const Case& test : cases) {
        Cipher cipher;
        try {
            test.run(cipher);
            ADD_FAILURE() << test.name << ": no error";
        } catch (const EDECException& e) {
            EXPECT_EQ(e.what(), test.message) << test.name;
        }
    }

    // A failed Init leaves no key behind; an ECB remainder ends the message.
    Cipher tooLong;
    // Init wipes before checking, so a rejected key leaves csNew.
    EXPECT_THROW(tooLong.Init(Bytes(57)), EDECException);
    EXPECT_EQ(tooLong.State(), TCipherState::csNew);
    Cipher ecb(TCipherMode::cmECBx);
    EXPECT_THROW(ecb.EncodeBinary(Bytes(3)), EDECException);
    // The ECB remainder marks the message padded although nothing was written.
    EXPECT_EQ(ecb.State(), TCipherState::csPadded);
    EXPECT_EQ(Cipher().Context().KeySize, 56); // the longest key is accepted
    EXPECT_NO_THROW(Cipher().Init(Bytes(56), Bytes(8)));
}

TEST(DecCipher, InitBuildsTheVector) {
    TCipher_Blowfish cipher;
    // The 2-byte vector overlays the 0x33 filler.
    cipher.Init(kKey, "\x01\x02", 0x33);
    EXPECT_EQ(cipher.InitVector(), std::string("\x01\x02\x33\x33\x33\x33\x33\x33"));
    EXPECT_EQ(cipher.Feedback(), cipher.InitVector());
    EXPECT_EQ(cipher.State(), TCipherState::csInitialized);

    // Without a vector it is the encipherment of the filler block.
    Cipher ecb(TCipherMode::cmECBx);
    // The default filler is 0xFF.
    EXPECT_EQ(Cipher().InitVector(), ecb.EncodeBinary(std::string(8, '\xFF')));
    cipher.Init(kKey, "", 0x00);
    // Ends the first ECB message so the second block is enciphered on its own.
    ecb.Done();
    EXPECT_EQ(cipher.InitVector(), ecb.EncodeBinary(std::string(8, '\0')));
}

TEST(DecCipher, DoneStartsANewMessage) {
    Cipher cipher;
    const std::string first = cipher.EncodeBinary(Bytes(13));
    // 13 bytes leave a 5-byte tail, so the message is padded.
    EXPECT_EQ(cipher.State(), TCipherState::csPadded);
    cipher.Done();
    EXPECT_EQ(cipher.State(), TCipherState::csDone);
    EXPECT_EQ(cipher.Feedback(), cipher.InitVector());
    // After Done, the same input repeats the first cipher text.
    EXPECT_EQ(cipher.EncodeBinary(Bytes(13)), first);

    // The MAC is the last feedback enciphered: in CBC the last cipher block.
    Cipher cbc(TCipherMode::cmCBCx);
    const std::string c = cbc.EncodeBinary(Bytes(24));
    const std::string mac = cbc.CalcMAC();
    Cipher ecb(TCipherMode::cmECBx);
    // The CBC feedback after three blocks is the third cipher block, bytes 16..23.
    EXPECT_EQ(mac, ecb.EncodeBinary(c.substr(16)));
    EXPECT_EQ(cbc.State(), TCipherState::csDone);
    const TFormat_MIME64 base64;
    // A second CalcMAC in csDone returns the same MAC, here written in Base64.
    EXPECT_EQ(cbc.CalcMAC(&base64), base64.Encode(mac));
}

TEST(DecCipher, ChangingTheModeFinishesTheMessage) {
    Cipher cipher;
    cipher.EncodeBinary(Bytes(8));
    cipher.SetMode(TCipherMode::cmCTSx); // the same mode: nothing happens
    EXPECT_EQ(cipher.State(), TCipherState::csEncode);
    // The 8 bytes advanced the feedback, so the message was still in progress.
    EXPECT_NE(cipher.Feedback(), cipher.InitVector());
    cipher.SetMode(TCipherMode::cmCBCx);
    EXPECT_EQ(cipher.State(), TCipherState::csDone);
    EXPECT_EQ(cipher.Feedback(), cipher.InitVector());
    // The new mode starts from the vector, like a fresh cipher.
    EXPECT_EQ(cipher.EncodeBinary(Bytes(16)), Cipher(TCipherMode::cmCBCx).EncodeBinary(Bytes(16)));
}

TEST(DecCipher, ProtectForgetsTheKey) {
    Cipher cipher;
    cipher.Protect();
    EXPECT_EQ(cipher.State(), TCipherState::csNew);
    // Protect zeroes the registers.
    EXPECT_EQ(cipher.InitVector(), std::string(8, '\0'));
    EXPECT_EQ(cipher.Feedback(), std::string(8, '\0'));
    cipher.Done(); // nothing to finish without a key
    EXPECT_EQ(cipher.State(), TCipherState::csNew);
}

TEST(DecCipher, FormatsOnBinary) {
    const TFormat_MIME64 base64;
    const std::string plain = Bytes(21);
    const std::string text = Cipher().EncodeBinary(plain, &base64);
    // The format only rewrites the raw cipher text.
    EXPECT_EQ(text, base64.Encode(Cipher().EncodeBinary(plain)));
    EXPECT_EQ(Cipher().DecodeBinary(text, &base64), plain);
}

TEST(DecCipher, StreamsInChunks) {
    const std::string plain = Bytes(40);
    Cipher cipher;
    cipher.SetStreamChunkSize(13); // rounded up to 16
    EXPECT_EQ(cipher.StreamChunkSize(), 16u);
    // Reading starts after "head" and stops after 40 bytes, before "tail".
    std::istringstream source("head" + plain + "tail");
    source.seekg(4);
    std::ostringstream dest;
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    cipher.EncodeStream(source, dest, 40, [&](std::int64_t done, std::int64_t total) {
        calls.emplace_back(done, total);
    });
    EXPECT_EQ(dest.str(), Cipher().EncodeBinary(plain));
    // Progress is reported before each of the chunks of 16, 16 and 8 bytes, then once at the end.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
        {0, 40}, {16, 40}, {32, 40}, {40, 40}};
    EXPECT_EQ(calls, expected);

    // A negative size reads to the end.
    std::istringstream encoded(dest.str());
    std::ostringstream decoded;
    Cipher().DecodeStream(encoded, decoded, -1);
    EXPECT_EQ(decoded.str(), plain);

    std::istringstream shortSource(Bytes(10));
    std::ostringstream sink;
    // The source has 10 of the 11 bytes asked for.
    EXPECT_THROW(Cipher().EncodeStream(shortSource, sink, 11), EDECException);

    Cipher defaults;
    EXPECT_EQ(defaults.StreamChunkSize(), 8192u);
    defaults.SetStreamChunkSize(0);
    EXPECT_EQ(defaults.StreamChunkSize(), 8192u);
}

TEST(DecCipher, FilesRoundTripAndReplaceAtomically) {
    TempDir dir;
    const std::string plainPath = dir.path() + "/plain.bin";
    const std::string cipherPath = dir.path() + "/cipher.bin";
    // 20003 bytes, more than two default chunks.
    const std::string plain = Bytes(20000) + "end";
    WriteFile(plainPath, plain);

    Cipher().EncodeFile(plainPath, cipherPath);
    EXPECT_EQ(ReadAll(cipherPath), Cipher().EncodeBinary(plain));
    // Source and destination are the same file.
    Cipher().DecodeFile(cipherPath, cipherPath); // in place
    EXPECT_EQ(ReadAll(cipherPath), plain);

    // A failure half-way leaves the old destination and no temporary file.
    WriteFile(cipherPath, "old content");
    const auto before = FolderEntries(dir.path());
    int chunks = 0;
    EXPECT_THROW(Cipher().EncodeFile(plainPath, cipherPath,
                                     [&](std::int64_t, std::int64_t) {
                                         // The second progress call comes before the second chunk,
                                         // so the run stops part way.
                                         if (++chunks == 2)
                                             throw std::runtime_error("stop");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(ReadAll(cipherPath), "old content");
    // No temporary file remains.
    EXPECT_EQ(FolderEntries(dir.path()), before);

    // A missing source, a missing destination folder and a directory as source each raise
    // system_error and leave the folder as it was.
    EXPECT_THROW(Cipher().EncodeFile(dir.path() + "/missing", cipherPath), std::system_error);
    EXPECT_THROW(Cipher().EncodeFile(plainPath, dir.path() + "/no/such/folder"), std::system_error);
    EXPECT_THROW(Cipher().EncodeFile(dir.path(), cipherPath), std::system_error);
    EXPECT_EQ(FolderEntries(dir.path()), before);
}

} // namespace
} // namespace ferro
