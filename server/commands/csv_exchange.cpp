#include "server/commands/csv_exchange.h"

#include "server/commands/file_sending.h"
#include "server/commands/upload_checksums.h"
#include "server/protocol/request_context.h"
#include "server/protocol/server_state.h"
#include "shared/ini/ini_file.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/platform/text_line_reader.h"
#include "shared/text/common_errors.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace ferro {

namespace {

namespace fs = std::filesystem;

// The identity of the file a reader has open; nothing when it cannot be
// looked at.
std::optional<LinePositions::FileKey> KeyOfOpenFile(const TextLineReader& reader) {
    struct stat st {};
    if (::fstat(reader.FileDescriptor(), &st) != 0)
        return std::nullopt;
    return LinePositions::KeyOf(st);
}

ReplyValue TextForTerminal(const RequestContext& ctx, std::string text) {
    if (IsIOSClient(ctx))
        return TJSONString3{std::move(text)};
    return TJSONString2{std::move(text)};
}

JsonTextKind TextKindForTerminal(const RequestContext& ctx) {
    return IsIOSClient(ctx) ? JsonTextKind::String3 : JsonTextKind::String2;
}

std::string ConfinedFilename(const std::string& folder, std::string_view filename) {
    try {
        return ConfineRelativePath(folder, filename);
    } catch (const ConfinementError& e) {
        throw ConfinementError(std::string("Invalid filename: ") + e.what());
    }
}

// The reply of a file that is not sent.
void AddNothingToSend(RequestContext& ctx) {
    ctx.reply.AddValue("data", TJSONString2{""});
    ctx.reply.AddValue("filechecksum", TJSONString2{""});
}

} // namespace

ToTerminalFile LocateToTerminalFile(const std::optional<std::string>& toTerminalPath,
                                    std::string_view filename) {
    ToTerminalFile file;
    const std::string stored = FieldText(toTerminalPath);
    file.folder = !stored.empty() && stored.back() == '/' ? stored : stored + "/";
    std::string folder = ToTerminalFolder(toTerminalPath);
    folder.pop_back();
    file.path = ConfinedFilename(folder, filename);
    if (!IsRegularFile(file.path))
        file.path = ConfinedFilename(ResolvePath(folder, "ToTerminal"), filename);
    file.exists = IsRegularFile(file.path);
    return file;
}

namespace {

// Whether `current` begins with every byte of `previous` (both of one line
// form, both at their start). Reads `previous` to its end and `current` just
// as far; `tail` gets the last bytes of `previous`, empty when it has none.
bool StartsWithBytes(TextLineReader& previous, TextLineReader& current, std::string& tail) {
    std::string_view a;
    std::string_view b;
    for (;;) {
        if (a.empty()) {
            if (!previous.NextBytes(a, SIZE_MAX))
                return true;
            tail = (tail + std::string(a.substr(a.size() - std::min<std::size_t>(a.size(), 2))));
            tail.erase(0, tail.size() - std::min<std::size_t>(tail.size(), 2));
        }
        if (b.empty() && !current.NextBytes(b, a.size()))
            return false;
        const std::size_t n = std::min(a.size(), b.size());
        if (std::memcmp(a.data(), b.data(), n) != 0)
            return false;
        a.remove_prefix(n);
        b.remove_prefix(n);
    }
}

} // namespace

bool DecideDelta(TextLineReader& previous, TextLineReader& current) {
    // A file that grew holds the old bytes as they were: one bulk compare,
    // then a look at where the old content ended.
    if (TextLineReader::SameLineForm(previous, current)) {
        std::string tail;
        if (StartsWithBytes(previous, current, tail)) {
            if (tail.empty() || previous.EndsWithUnit(tail, '\n'))
                return !current.AtEnd();
            if (previous.EndsWithUnit(tail, '\r')) {
                current.SkipUnit('\n'); // the rest of a CR LF
                return !current.AtEnd();
            }
            // The old last line had no line break: it must end right here.
            std::string_view rest;
            if (!current.NextRaw(rest) || !rest.empty())
                return false;
            return !current.AtEnd();
        }
        previous.Rewind();
        current.Rewind();
    }
    // Line by line, for other line breaks or encodings of the same lines.
    std::string_view before;
    std::string_view now;
    while (previous.NextRaw(before))
        if (!current.NextRaw(now) || !TextLineReader::SameLine(previous, before, current, now))
            return false;
    return !current.AtEnd();
}

std::int64_t IntegerValue(std::string_view text) {
    std::string_view digits = text;
    while (!digits.empty() && digits.front() == ' ')
        digits.remove_prefix(1);
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus)
        digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        (plus && digits.front() == '-'))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

void Csv(RequestContext& ctx) {
    RegisterDevice(ctx);
    const std::string filename = ctx.Member("filename");
    const std::string offsetText = ctx.Member("offset");
    std::string force;
    const bool whole =
        (FindMemberText(*ctx.request, "force", force) && force == "1") || ctx.fullUpload;
    const std::string stored = StoredUploadChecksum(FieldText(ctx.device.Uploads), filename);

    const ToTerminalFile file = LocateToTerminalFile(ctx.device.ToTerminalPath, filename);
    if (!file.exists) {
        ctx.log.Log("File not on server " + file.path);
        AddNothingToSend(ctx);
        return;
    }
    // The status the checksum belongs to: the chunk must be read from that
    // very content (see below).
    struct stat summed {};
    const bool summedKnown = ::stat(file.path.c_str(), &summed) == 0;
    const std::optional<FileIdentity> hashed =
        summedKnown ? std::optional<FileIdentity>(IdentityOf(summed)) : std::nullopt;
    const std::string sum = summedKnown ? ctx.server.Digests().FileMD5(file.path, summed)
                                        : ctx.server.Digests().FileMD5(file.path);
    const std::string name = FileNamePart(file.path);
    if (!whole && SameAsciiText(sum, stored)) {
        ctx.log.Log("No need to send " + name);
        AddNothingToSend(ctx);
        return;
    }

    const CodePage& codePage = ctx.server.AnsiCodePage();
    if (!whole && hashed) {
        // The content being sent is what the terminal will confirm; without
        // its snapshot the next change is sent whole, so a failure here
        // costs nothing else.
        try {
            MakeUploadSnapshot(ctx.uploadsFolder, sum, filename, file.path, *hashed);
        } catch (const std::exception&) {
        }
    }

    // Where earlier chunks of this very file ended, so that a chunk costs
    // its own size: remembered per view of the file (whole, or the lines
    // appended to one earlier content) while the file stays as it was.
    const auto readStart = std::chrono::system_clock::now();
    TextLineReader current(file.path, codePage);
    const std::optional<LinePositions::FileKey> key = KeyOfOpenFile(current);
    // Only a confirmed content can be the base of a delta.
    const std::optional<std::string> previous =
        whole ? std::nullopt : UploadSnapshotPath(ctx.uploadsFolder, stored, filename);
    const bool compared = previous && IsRegularFile(*previous);
    const std::string view = compared ? *previous : std::string();
    LinePositions& positions = ctx.server.LineStarts();
    const LinePositions::State known =
        key ? positions.Find(file.path, view, *key) : LinePositions::State{};
    LinePositions::State learned;
    bool append = false;
    if (compared) {
        if (known.grew && (!*known.grew || current.SeekToLineStart(known.deltaStart))) {
            append = *known.grew;
            learned.grew = known.grew;
            learned.deltaStart = known.deltaStart;
        } else {
            TextLineReader before(*previous, codePage);
            append = DecideDelta(before, current);
            learned.grew = append;
            // Past the common lines the file is read on for the chunk.
            if (append)
                learned.deltaStart = current.Position();
            else
                current.Rewind();
        }
    } else {
        ctx.log.Log("Read " + filename + " from record " + offsetText);
    }

    const std::int64_t offset = IntegerValue(offsetText);
    std::int64_t startLine = 0;
    if (const std::optional<LinePositions::Mark> mark = known.Before(offset))
        if (mark->line > 0 && current.SeekToLineStart(mark->byte))
            startLine = mark->line;
    // Read once for its length and where it ends; its text is made while
    // the reply is sent.
    const JsonTextKind kind = TextKindForTerminal(ctx);
    CsvChunk chunk = MeasureCsvChunk(current, offset, ctx.server.chunkSize, kind, startLine);
    if (chunk.startByte >= 0)
        learned.Add({offset, chunk.startByte});
    if (chunk.next > 0)
        learned.Add({chunk.next, chunk.nextByte});
    if (compared) {
        // Counted once per file and view.
        const std::int64_t lines =
            known.lineCount >= 0 ? known.lineCount : chunk.linesRead + current.Skip(INT64_MAX);
        learned.lineCount = lines;
        ctx.log.Log("Read " + std::to_string(lines) + " records from " + filename);
    }
    // Remembered only when the file did not change while it was read.
    const std::optional<LinePositions::FileKey> keyNow = KeyOfOpenFile(current);
    if (key && keyNow == key)
        positions.Store(file.path, view, *key, learned, readStart);
    // The checksum sent is that of the content the chunk was measured from
    // (what is sent is checked against the measuring, see CsvChunkText): a
    // file changed between its digest and the end of the measuring fails
    // the request, and the terminal asks again.
    if (summedKnown && keyNow != LinePositions::KeyOf(summed))
        throw std::runtime_error("The file " + name + " changed while it was read");

    ctx.log.Log("Send " + std::to_string(chunk.count) + " records from " + filename);
    ctx.reply.AddValue("data", ReplyValue::StreamedText(std::make_shared<CsvChunkText>(
                                   std::move(current), chunk, offset, ctx.server.chunkSize, kind)));
    ctx.reply.AddValue("count", ReplyValue::Number(chunk.count));
    ctx.reply.AddValue("offset", ReplyValue::Number(chunk.next));
    ctx.reply.AddValue("filename", TJSONString2{name});
    ctx.reply.AddValue("append", TJSONString2{append ? "1" : "0"});
    ctx.reply.AddValue("filechecksum", TJSONString2{sum});
}

void GetCsv(RequestContext& ctx) {
    RegisterDevice(ctx);
    const std::string filename = ctx.Member("filename");
    const ToTerminalFile file = LocateToTerminalFile(ctx.device.ToTerminalPath, filename);
    if (!file.exists)
        throw std::runtime_error(filename + " is not on the server.");
    ctx.log.Log("Send table " + filename);
    std::string text;
    {
        const std::optional<std::string> bytes = ReadFileIfExists(file.path);
        if (!bytes)
            throw std::runtime_error(filename + " is not on the server.");
        text = ctx.server.AnsiCodePage().DecodeText(*bytes);
    }
    ctx.reply.AddValue("data", TextForTerminal(ctx, std::move(text)));
    const std::string name = FileNamePart(filename);
    ctx.reply.AddText("filename", name);
    ctx.reply.AddText("filename", name);
}

} // namespace ferro
