#include "shared/cipher/base64_file.h"
#include "shared/cipher/mime64.h"
#include "shared/platform/temporary_file.h"
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <system_error>
#include <unistd.h>

namespace ferro {
namespace {

TEST(Base64File, PiecesGiveTheSameBytesAsOneDecode) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>(i * 7 % 256);
    const TFormat_MIME64 base64;
    std::string lines = EncodeBase64Lines(bytes);
    const std::string texts[] = {
        lines, EncodeBase64Lines(bytes.substr(0, 998)), "QUJD\r\nRA==garbage", "QU JD!R", "Q", ""};
    for (const std::string& text : texts)
        for (const std::size_t piece :
             {std::size_t{4}, std::size_t{7}, std::size_t{76}, std::size_t{4} << 20}) {
            TempDir dir;
            {
                TemporaryFile file(dir.path());
                DecodeBase64ToFile(text, file, piece);
                ASSERT_TRUE(file.PublishNoReplace(dir.path() + "/out"));
            }
            EXPECT_EQ(ReadAll(dir.path() + "/out"), base64.Decode(text)) << text << piece;
        }
}

TEST(Base64File, FilesAreEncodedInLinesAsAWhole) {
    TempDir dir;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{57}, std::size_t{58},
                                   std::size_t{57} * 65536, std::size_t{57} * 65536 + 1}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 13 % 251);
        WriteFile(dir.path() + "/f", bytes);
        EXPECT_EQ(EncodeFileBase64Lines(dir.path() + "/f"), EncodeBase64Lines(bytes)) << size;
    }
}

// Bytes fed to the line encoder in any pieces give the lines of the whole,
// with the line break asked for.
TEST(Base64File, LineEncoderPiecesGiveTheWholeText) {
    std::string bytes;
    for (int i = 0; i < 400; ++i)
        bytes += static_cast<char>(i * 11 % 256);
    for (const std::size_t size : {std::size_t{0}, std::size_t{2}, std::size_t{57}, std::size_t{58},
                                   std::size_t{171}, std::size_t{400}})
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{56},
                                        std::size_t{57}, std::size_t{100}, std::size_t{1000}}) {
            const std::string_view data = std::string_view(bytes).substr(0, size);
            for (const std::string_view lineBreak :
                 {std::string_view("\r\n"), std::string_view("|")}) {
                Mime64LineEncoder encoder(lineBreak);
                std::string text;
                for (std::size_t at = 0; at < data.size(); at += piece)
                    encoder.Encode(data.substr(at, piece), text);
                encoder.Finish(text);
                std::string expected = EncodeBase64Lines(data);
                if (lineBreak != "\r\n")
                    for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;)
                        expected.replace(at, 2, lineBreak);
                EXPECT_EQ(text, expected) << size << " " << piece;
                EXPECT_EQ(encoder.EncodedSize(size), expected.size());
            }
        }
}

// The reader gives the text of EncodeFileBase64Lines in whatever pieces
// are asked for, and exactly its announced length.
TEST(Base64File, LineReaderGivesTheWholeTextInPieces) {
    TempDir dir;
    for (const std::size_t size : {std::size_t{0}, std::size_t{56}, std::size_t{57},
                                   std::size_t{57} * 2048 + 5, std::size_t{300000}}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 13 % 251);
        WriteFile(dir.path() + "/f", bytes);
        for (const std::string_view lineBreak :
             {std::string_view("\r\n"), std::string_view("\\r\\n")})
            for (const std::size_t piece :
                 {std::size_t{1000}, std::size_t{77}, std::size_t{1} << 20}) {
                if (piece < 1000 && size > 1000)
                    continue;
                FileBase64LineReader reader(dir.path() + "/f", lineBreak);
                std::string text;
                while (text.size() < reader.size()) {
                    const std::size_t before = text.size();
                    reader.Read(text, piece);
                    ASSERT_GT(text.size(), before);
                    ASSERT_LE(text.size() - before, piece);
                }
                reader.Read(text, piece);
                EXPECT_EQ(text, EncodeFileBase64Lines(dir.path() + "/f", lineBreak))
                    << size << " " << piece;
                EXPECT_EQ(text.size(), reader.size());
            }
    }
    // A file that became shorter since it was opened fails, never gives less.
    WriteFile(dir.path() + "/g", std::string(200000, 'x'));
    FileBase64LineReader reader(dir.path() + "/g");
    ASSERT_EQ(::truncate((dir.path() + "/g").c_str(), 1000), 0);
    std::string text;
    EXPECT_THROW(
        {
            while (text.size() < reader.size())
                reader.Read(text, 4096);
        },
        std::system_error);
    EXPECT_THROW(FileBase64LineReader(dir.path() + "/missing"), std::system_error);
}

// A file rewritten in place with the same length after it was opened: a
// change in a part not read yet fails the reader before the text that ends
// it, so that what was given never looks whole; one in a part already read
// (and sent) leaves the text of the file as it was.
TEST(Base64File, LineReaderOfAFileRewrittenInPlaceGivesOneVersion) {
    TempDir dir;
    const std::string path = dir.path() + "/f";
    constexpr std::size_t kSize = 300000;
    const std::string before(kSize, 'x');
    for (const off_t at : {off_t{0}, off_t{10}, off_t{250000}, off_t{kSize - 1}}) {
        SCOPED_TRACE(at);
        WriteFile(path, before);
        FileBase64LineReader reader(path);
        std::string text;
        reader.Read(text, 100000); // the first two pieces of the file read
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, "y", 1, at), 1);
        ::close(fd);
        const auto readAll = [&] {
            while (text.size() < reader.size())
                reader.Read(text, 4096);
        };
        if (at < 200000) {
            readAll();
            EXPECT_TRUE(text == EncodeBase64Lines(before));
        } else {
            EXPECT_THROW(readAll(), std::exception);
            EXPECT_LT(text.size(), reader.size());
        }
    }
}

} // namespace
} // namespace ferro
