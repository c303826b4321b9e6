#include "server/commands/app_delivery.h"

#include "appmodel/file/cipher_envelope.h"
#include "appmodel/file/form_conversion.h"
#include "appmodel/file/sectioned_text_writer.h"
#include "server/commands/file_sending.h"
#include "server/protocol/request_context.h"
#include "server/protocol/server_state.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace ferro {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The media folders that "getapp" lists, in reply order.
constexpr std::string_view kMediaFolders[] = {"images", "videos", "sounds", "keyboards"};

// The checksum of a file that the terminal is to fetch, whose status was
// just read; "" when it is no regular file (by that status, or when opened:
// a FIFO or a device put in its place is neither waited on nor read), as
// for a missing file, so that one such entry keeps nothing else from the
// terminal.
std::string ChecksumOfRegularFile(DigestCache& digests, const std::string& path,
                                  const struct stat& status) {
    if (!S_ISREG(status.st_mode))
        return {};
    try {
        return digests.FileMD5(path, status);
    } catch (const NotRegularFileError&) {
        return {};
    }
}

// The checksum of a file that an app names: the file in the app folder,
// else in its sub-folder `fallback`; "" when neither is a regular file or
// the name would leave the app folder.
std::string ChecksumOfAppFile(DigestCache& digests, const std::string& appFolder,
                              const std::string& name, std::string_view fallback) {
    if (name.empty())
        return {};
    for (const std::string& relative : {name, std::string(fallback) + "/" + name}) {
        std::string path;
        try {
            path = ConfineRelativePath(appFolder, relative);
        } catch (const ConfinementError&) {
            return {};
        }
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return ChecksumOfRegularFile(digests, path, status);
    }
    return {};
}

// One object per line of a section: the file name (field 0) and its
// checksum.
ReplyValue FileChecksums(DigestCache& digests, const std::string& appFolder,
                         const std::vector<std::string>& sectionLines, std::string_view fallback) {
    std::vector<ReplyValue> objects;
    objects.reserve(sectionLines.size());
    for (const std::string& line : sectionLines) {
        const std::string name = GetToken(line, '|', 0);
        ReplyObject object;
        // Names such as "sub\items.csv" hold backslashes, which plain text
        // would send unescaped, so that "\i" reached the terminal as a JSON
        // escape; the escaping kind keeps them and every other name intact.
        if (!name.empty())
            object.AddValue("filename", TJSONString2{name});
        object.AddValue("checksum",
                        ReplyValue::Text(ChecksumOfAppFile(digests, appFolder, name, fallback)));
        objects.emplace_back(std::move(object));
    }
    return ReplyValue::Array(std::move(objects));
}

// The checksums of listed files, in their order ("" for an entry that is no
// regular file). Files that are not remembered are digested by a few
// threads at once; the first failure (in list order) is thrown, as
// digesting them one by one would throw it.
std::vector<std::string> Checksums(DigestCache& digests, const std::vector<FoundFile>& files) {
    std::vector<std::string> sums(files.size());
    std::vector<std::exception_ptr> failures(files.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            try {
                sums[i] = ChecksumOfRegularFile(digests, files[i].Path, files[i].Status);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    // Threads only pay for themselves with a few files to read.
    constexpr std::size_t kFilesPerThread = 16;
    const std::size_t helpers = std::min<std::size_t>(
        {3, files.size() / kFilesPerThread, std::max(1u, std::thread::hardware_concurrency()) - 1});
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < helpers; ++t)
        threads.emplace_back(work);
    work();
    threads.clear(); // joined
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return sums;
}

// The files of the media folder `path` with their checksums; an empty array
// when the folder is missing. Remembered as its JSON text while nothing in
// the folder changes, so that a repeated request appends the text and
// nothing else.
ReplyValue MediaList(ServerState& server, const std::string& path) {
    const auto list = [&server, &path] {
        std::vector<ReplyValue> objects;
        // The status read by the listing lets a remembered checksum answer
        // without another look at the file.
        const std::vector<FoundFile> files = FindFileStats("*.*", path);
        const std::vector<std::string> sums = Checksums(server.Digests(), files);
        objects.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            ReplyObject object;
            object.AddText("filename", FileNamePart(files[i].Path));
            // Kept when empty, as in the import and print lists.
            object.AddValue("checksum", ReplyValue::Text(sums[i]));
            objects.emplace_back(std::move(object));
        }
        std::string text;
        ReplyValue::Array(std::move(objects)).AppendTo(text);
        return text;
    };
    if (path.empty() || !IsFolder(path))
        return ReplyValue::Json(std::make_shared<const std::string>(list()));
    return ReplyValue::Json(server.Listings().Get(path, "media", list));
}

// What "getapp" needs of the app folder's own entries: its app files (as
// ListAppFiles with the ".kesx" fallback) and the paths of its media
// folders (names matched ignoring letter case), in kMediaFolders order.
struct AppFolderEntries {
    std::vector<std::string> appFiles;
    std::vector<std::string> mediaFolders;
};

// Remembered while nothing in the app folder changes, as text: the media
// folder paths, then the app files, each ended by a NUL (which no path
// holds). Throws as ListAppFiles does.
AppFolderEntries ReadAppFolderEntries(ServerState& server, const std::string& appFolder) {
    const auto build = [&appFolder] {
        const std::vector<std::string> files = ListAppFiles(appFolder, true);
        std::string text;
        for (std::string_view folder : kMediaFolders)
            text.append(ResolvePath(appFolder, folder)).push_back('\0');
        for (const std::string& file : files)
            text.append(file).push_back('\0');
        return text;
    };
    const std::shared_ptr<const std::string> text =
        IsFolder(appFolder) ? server.Listings().Get(appFolder, "app", build)
                            : std::make_shared<const std::string>(build());
    AppFolderEntries entries;
    for (std::size_t at = 0, end; (end = text->find('\0', at)) != std::string::npos; at = end + 1)
        (entries.mediaFolders.size() < std::size(kMediaFolders) ? entries.mediaFolders
                                                                : entries.appFiles)
            .push_back(text->substr(at, end - at));
    return entries;
}

} // namespace

std::vector<std::string> ExtractSection(const std::vector<std::string>& Lines,
                                        std::string_view BeginLine, std::string_view EndLine) {
    std::size_t b = 0;
    std::size_t e = 0;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        if (Lines[i] == BeginLine)
            b = i;
        else if (Lines[i] == EndLine)
            e = i;
    }
    if (e < b + 2)
        return {};
    return std::vector<std::string>(Lines.begin() + static_cast<std::ptrdiff_t>(b + 1),
                                    Lines.begin() + static_cast<std::ptrdiff_t>(e));
}

bool IsMainAppFile(std::string_view path) {
    return SameTextIgnoringCase(ChangeFileExt(FileNamePart(path), ".kes"), "app.kes");
}

void OrderAppFiles(std::vector<std::string>& Files) {
    for (std::size_t a = 1; a < Files.size(); ++a)
        if (IsMainAppFile(Files[a]))
            std::swap(Files[0], Files[a]);
}

std::vector<std::string> ListAppFiles(const std::string& AppFolder, bool WithKesxFallback) {
    std::vector<std::string> files;
    if (!AppFolder.empty()) {
        FindFiles("*.kesxxx", AppFolder, false, files, true);
        if (files.empty() && WithKesxFallback)
            FindFiles("*.kesx", AppFolder, false, files, true);
    }
    if (files.empty())
        throw std::runtime_error("No app files on the server.");
    OrderAppFiles(files);
    return files;
}

std::vector<std::string> LoadAppFile(const std::string& Path, const CodePage& Page) {
    std::string bytes = ReadWholeFile(Path);
    std::string_view text(bytes);
    if (text.starts_with(kUtf8Bom))
        text.remove_prefix(kUtf8Bom.size());
    std::vector<std::string> lines = SplitLines(text);
    if (IsEnvelope(lines))
        lines = OpenEnvelope(lines, Page);
    return lines;
}

std::string DeleteImagesFlag(const std::vector<std::string>& Lines) {
    constexpr std::string_view kKey = "DeleteImages=";
    for (const std::string& line : ExtractSection(Lines, "app begin", "app end"))
        if (line.starts_with(kKey) && std::string_view(line).substr(kKey.size()) == "1")
            return "1";
    return "0";
}

std::optional<std::string> AppVersionOf(const std::vector<std::string>& Lines) {
    constexpr std::string_view kKey = "AppVersion=";
    for (const std::string& line : ExtractSection(Lines, "app begin", "app end"))
        if (line.starts_with(kKey))
            return line.substr(kKey.size());
    return std::nullopt;
}

void SendAppVersion(RequestContext& ctx) {
    ctx.log.Log("Send app");
    const std::vector<std::string> files = ListAppFiles(DeviceAppFolder(ctx), false);
    const std::vector<std::string> lines = LoadAppFile(files[0], ctx.server.AnsiCodePage());
    if (std::optional<std::string> version = AppVersionOf(lines))
        ctx.reply.AddText("ver", *version);
}

void SendApp(RequestContext& ctx) {
    ctx.log.Log("Send app " + DeviceAppName(ctx));
    const std::string appFolder = DeviceAppFolder(ctx);
    const AppFolderEntries entries = ReadAppFolderEntries(ctx.server, appFolder);
    const std::vector<std::string>& files = entries.appFiles;
    const CodePage& page = ctx.server.AnsiCodePage();
    DigestCache& digests = ctx.server.Digests();
    const bool ios = IsIOSClient(ctx);

    std::vector<ReplyValue> forms;
    forms.reserve(files.size());
    for (std::size_t s = 0; s < files.size(); ++s) {
        const std::string fileName = FileNamePart(files[s]);
        std::vector<std::string> lines = LoadAppFile(files[s], page);
        // Form-file text of the design tool goes out as sectioned text; a
        // property that cannot be applied is skipped and noted.
        if (!lines.empty() && lines.front().starts_with("object"))
            lines = ConvertFormTextToSectioned(
                lines, ctx.server.AppClasses(),
                [&](const std::string& message) { ctx.log.Log(fileName + ": " + message); }, page);
        if (s == 0)
            ctx.reply.AddText("delimgs", DeleteImagesFlag(lines));

        ReplyObject form;
        form.AddText("name", ChangeFileExt(fileName, ".kes"));
        std::string text = LinesToText(lines);
        if (ios)
            form.AddValue("data", TJSONString3{std::move(text)});
        else
            form.AddValue("data", TJSONString2{std::move(text)});
        form.AddValue("imports", FileChecksums(digests, appFolder,
                                               ExtractSection(lines, "import begin", "import end"),
                                               "ToTerminal"));
        form.AddValue("prints",
                      FileChecksums(digests, appFolder,
                                    ExtractSection(lines, "Printlabel begin", "Printlabel end"),
                                    "Labels"));
        forms.emplace_back(std::move(form));
    }
    ctx.reply.AddValue("forms", ReplyValue::Array(std::move(forms)));

    for (std::size_t m = 0; m < std::size(kMediaFolders); ++m)
        ctx.reply.AddValue(kMediaFolders[m], MediaList(ctx.server, entries.mediaFolders[m]));
}

} // namespace ferro
