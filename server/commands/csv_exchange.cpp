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
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace ferro {

namespace {

namespace fs = std::filesystem;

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
    // The checksum sent is that of the content the chunk is read from: the
    // digest's read also took the digests of the file's blocks, and every
    // byte read for this request (the delta decision, the chunk, the line
    // count, the reply) is checked against them, only as far as that
    // content went (lines appended since are not part of it).
    const std::string name = FileNamePart(file.path);
    struct stat summed {};
    if (::stat(file.path.c_str(), &summed) != 0)
        throw FileError(errno, "Cannot open file", file.path);
    DigestCache& digests = ctx.server.Digests();
    const std::shared_ptr<const DigestCache::Measured> measured =
        digests.MeasuredMD5(file.path, summed);
    const std::string& sum = measured->md5;
    // A digest taken while a write was still landing is not served again.
    const std::function<void()> forget = [&digests, path = file.path, sum] {
        digests.Forget(path, sum);
    };
    const auto changed = [&forget, &name] {
        forget();
        return std::runtime_error("The file " + name + " changed while it was read");
    };
    if (!measured->settled)
        throw changed();
    if (!whole && SameAsciiText(sum, stored)) {
        ctx.log.Log("No need to send " + name);
        AddNothingToSend(ctx);
        return;
    }
    const std::shared_ptr<const BlockDigests> content(measured, &measured->blocks);

    const CodePage& codePage = ctx.server.AnsiCodePage();
    if (!whole) {
        // The content being sent is what the terminal will confirm; without
        // its snapshot the next change is sent whole, so a failure here
        // costs nothing else.
        try {
            MakeUploadSnapshot(ctx.uploadsFolder, sum, filename, file.path, *content);
        } catch (const std::exception&) {
        }
    }

    // Only a confirmed content can be the base of a delta, and only from a
    // snapshot that holds it.
    const DeltaBase base =
        whole ? DeltaBase{}
              : FindDeltaBase(digests, ctx.uploadsFolder, stored, filename, content->Size());
    if (!base.note.empty())
        ctx.log.Log(base.note);
    try {
        // Where earlier chunks of this very content ended, so that a chunk
        // costs its own size: remembered per view of the file (whole, or
        // the lines appended to one earlier content).
        const auto readStart = std::chrono::system_clock::now();
        TextLineReader current(file.path, codePage, content);
        const LinePositions::FileKey key = LinePositions::KeyOf(summed, sum);
        const bool compared = !base.path.empty();
        const std::string& view = base.path;
        LinePositions& positions = ctx.server.LineStarts();
        const LinePositions::State known = positions.Find(file.path, view, key);
        LinePositions::State learned;
        bool append = false;
        if (compared) {
            if (known.grew && (!*known.grew || current.SeekToLineStart(known.deltaStart))) {
                append = *known.grew;
                learned.grew = known.grew;
                learned.deltaStart = known.deltaStart;
            } else {
                TextLineReader before(base.path, codePage, base.content);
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
            // Counted once per content and view.
            const std::int64_t lines =
                known.lineCount >= 0 ? known.lineCount : chunk.linesRead + current.Skip(INT64_MAX);
            learned.lineCount = lines;
            ctx.log.Log("Read " + std::to_string(lines) + " records from " + filename);
        }
        // Every byte read was the content's.
        positions.Store(file.path, view, key, learned, readStart);

        ctx.log.Log("Send " + std::to_string(chunk.count) + " records from " + filename);
        ctx.reply.AddValue("data", ReplyValue::StreamedText(std::make_shared<CsvChunkText>(
                                       std::move(current), chunk, offset, ctx.server.chunkSize,
                                       kind, CsvChunkText::kBlockSize, forget)));
        ctx.reply.AddValue("count", ReplyValue::Number(chunk.count));
        ctx.reply.AddValue("offset", ReplyValue::Number(chunk.next));
        ctx.reply.AddValue("filename", TJSONString2{name});
        ctx.reply.AddValue("append", TJSONString2{append ? "1" : "0"});
        ctx.reply.AddValue("filechecksum", TJSONString2{sum});
    } catch (const ContentChangedError& e) {
        if (!base.path.empty() && e.path() == base.path) {
            // Measured again by the next request.
            digests.Forget(base.path, base.checksum);
            throw std::runtime_error("The upload snapshot of " + filename +
                                     " changed while it was read");
        }
        throw changed();
    }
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
