// libFuzzer target for the CSV chunk reader: any input is a to-terminal
// file (its first bytes choose the block size, the offset, the limit, the
// escaping and the code page); the chunk read straight from the file's
// blocks must equal the chunk read line by line in every field, and so
// must the reader's position after it.

#include "server/commands/csv_chunk.h"
#include "shared/platform/text_line_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace ferro;

namespace {

// The bytes as a file that a reader can open by path.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("csv", MFD_CLOEXEC)) {
        if (fd_ < 0 ||
            ::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const std::size_t block = std::size_t{4} << (data[0] % 8);
    const std::int64_t offset = data[1] % 8;
    const std::int64_t limit = data[2];
    const JsonTextKind kind = data[3] & 1 ? JsonTextKind::String3 : JsonTextKind::String2;
    static const CodePage ansi;
    static const CodePage cyrillic("windows-1251");
    const CodePage& codes = data[3] & 2 ? cyrillic : ansi;
    const MemoryFile file(std::string_view(reinterpret_cast<const char*>(data) + 4, size - 4));

    TextLineReader reference(file.Path(), codes, block);
    const CsvChunk want = ReadCsvChunkByLines(reference, offset, limit, kind);
    TextLineReader lines(file.Path(), codes, block);
    const CsvChunk got = ReadCsvChunk(lines, offset, limit, kind);
    if (got.json != want.json || got.count != want.count || got.next != want.next ||
        got.linesRead != want.linesRead || got.startByte != want.startByte ||
        got.nextByte != want.nextByte || lines.Position() != reference.Position())
        std::abort();
    return 0;
}
