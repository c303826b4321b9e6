/*
 * Implements the design tool's publishing commands. Each worker first calls AuthorizePublishing,
 * which admits a matching key or a live grant for the peer address and then renews that grant. It
 * then derives the app folder from "folder" through AppFolderPath and creates, clears, deletes or
 * writes into it. Put commands confine "filename" to the app folder or one sub-folder and write
 * through atomic writers, streaming Base64 or ANSI-converted text. Deletion works on open folder
 * descriptors with openat, fstatat and unlinkat, so symbolic links are removed as links and never
 * entered.
 */
#include "server/commands/publishing.h"

#include "server/commands/ansi_line_writer.h"
#include "server/commands/image_upload.h"
#include "server/protocol/request_body.h"
#include "server/protocol/request_context.h"
#include "server/protocol/server_state.h"
#include "shared/cipher/mime64.h"
#include "shared/platform/atomic_file.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/text/date_format.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ferro {

namespace {

namespace fs = std::filesystem;

// A single "/" is kept so the root path never becomes empty; "a//" becomes "a". A trailing "/"
// would make a final symbolic link resolve despite O_NOFOLLOW.
std::string WithoutTrailingDelimiters(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

void CreateFolders(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        throw std::runtime_error("Cannot create the folder \"" + path + "\": " + ec.message());
}

// A descriptor of an open folder, closed when it goes.
class FolderHandle {
public:
    // Takes ownership of fd; a negative value marks a failed open and is never closed.
    explicit FolderHandle(int fd) : fd_(fd) {}
    // Not copyable, so the descriptor is closed exactly once.
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Opens the folder `name` of `parent` (or the path `name` with AT_FDCWD),
// refusing a symbolic link in the last place.
FolderHandle OpenFolderNoFollow(int parent, const std::string& name) {
    // O_DIRECTORY makes a non-folder fail, and O_NOFOLLOW makes a final link fail, so either gives
    // a false handle instead of an opened target.
    return FolderHandle(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

struct FolderEntry {
    std::string name;
    struct stat st {}; // of the entry itself, a link not followed
};

// The entries of an open folder but "." and "..", in name order.
std::vector<FolderEntry> EntriesOf(const FolderHandle& folder) {
    std::vector<FolderEntry> entries;
    // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate is used;
    // the folder's own descriptor stays open for fstatat and unlinkat.
    const int fd = ::dup(folder.get());
    if (fd < 0)
        return entries;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return entries;
    }
    ::rewinddir(dir);
    // The duplicate shares its read position with the original, and DeleteTreeIn lists the same
    // folder twice; the rewind just above makes the second listing start from the top.
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        FolderEntry item;
        item.name = name;
        // An entry whose lstat-style stat fails, e.g. one removed meanwhile, is left out of the
        // list.
        if (::fstatat(folder.get(), name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) == 0)
            entries.push_back(std::move(item));
    }
    ::closedir(dir);
    // Sorting by name gives a fixed deletion order independent of the filesystem's listing order.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

bool IsLinkToFolder(const FolderHandle& folder, const FolderEntry& entry) {
    struct stat target {};
    // The entry's stored stat did not follow the link, so the target is stat'ed again with flags
    // 0; a dangling link gives false and is deleted as a file.
    return S_ISLNK(entry.st.st_mode) &&
           ::fstatat(folder.get(), entry.name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
}

// Every entry that is not a folder, nor a link to one, goes. Unlinking needs
// no write permission on the file itself, so read-only files go too.
int DeleteFilesIn(const FolderHandle& folder) {
    int count = 0;
    for (const FolderEntry& entry : EntriesOf(folder)) {
        if (S_ISDIR(entry.st.st_mode) || IsLinkToFolder(folder, entry))
            continue;
        // Only successful unlinks are counted; failures are skipped silently.
        if (::unlinkat(folder.get(), entry.name.c_str(), 0) == 0)
            ++count;
    }
    return count;
}

int DeleteTreeIn(const FolderHandle& folder) {
    // Files go first, so the loop below sees only folders, links to folders, and anything that
    // failed to delete.
    const int count = DeleteFilesIn(folder);
    for (const FolderEntry& entry : EntriesOf(folder)) {
        // Hidden entries are skipped, whether folders or links, so they and every folder above
        // them stay.
        if (entry.name.front() == '.')
            continue; // hidden sub-folders are not entered
        // Links left at this point normally point to folders, since DeleteFilesIn already removed
        // the others.
        if (S_ISLNK(entry.st.st_mode)) {
            // A linked folder loses its link; what it points at stays.
            ::unlinkat(folder.get(), entry.name.c_str(), 0);
            continue;
        }
        if (!S_ISDIR(entry.st.st_mode))
            continue;
        if (const FolderHandle sub = OpenFolderNoFollow(folder.get(), entry.name)) {
            // The sub-tree's file count is dropped: only files directly in the top folder are
            // reported. If something stayed inside, the rmdir-style unlink below fails silently.
            DeleteTreeIn(sub);
            ::unlinkat(folder.get(), entry.name.c_str(), AT_REMOVEDIR);
        }
    }
    return count;
}

// The file `filename` directly inside `folder`.
std::string ConfinedFileName(const std::string& folder, std::string_view filename) {
    try {
        return ConfineName(folder, filename);
    } catch (const ConfinementError& e) {
        throw ConfinementError(std::string("Invalid filename: ") + e.what());
    }
}

// The app folder of the request's `folder`.
std::string RequestAppFolder(RequestContext& ctx) {
    // The apps root comes from the server settings; AppFolderPath refuses any "folder" that is not
    // one plain name.
    return AppFolderPath(ctx.Settings().AppsFolder(), ctx.Member("folder"));
}

// The target file of a put command: `filename` inside the app folder's
// sub-folder `sub` (the app folder itself when empty). The folders are not
// created: only "new" makes them.
std::string PutTarget(RequestContext& ctx, std::string_view sub, std::string_view filename) {
    const std::string appFolder = RequestAppFolder(ctx);
    // An empty sub means the app folder itself, as PutApp uses it.
    const std::string folder = sub.empty() ? appFolder : ResolvePath(appFolder, sub);
    return ConfinedFileName(folder, filename);
}

void PutBase64File(RequestContext& ctx, std::string_view sub) {
    AuthorizePublishing(ctx);
    // Authorization and the name check both run before "data" is examined, so a refused or badly
    // named request writes nothing.
    const std::string target = PutTarget(ctx, sub, ctx.Member("filename"));
    if (ctx.request->Find("data") == nullptr)
        throw EJsonMissingMember("data");
    WriteBase64Data(ctx, target);
}

void PutAnsiTextFile(RequestContext& ctx, std::string_view sub) {
    AuthorizePublishing(ctx);
    const std::string target = PutTarget(ctx, sub, ctx.Member("filename"));
    if (ctx.request->Find("data") == nullptr)
        throw EJsonMissingMember("data");
    // Converted as it is read: a large file is never held whole.
    AtomicFileWriter file(target);
    // Text arrives in pieces and is converted by the writer, which hands finished blocks to the
    // atomic file.
    AnsiLineWriter writer(ctx.server.AnsiCodePage(),
                          [&file](std::string_view block) { file.Write(block); });
    ctx.ReadData([&writer](std::string_view text) { writer.Feed(text); });
    // Finish must flush what Feed still holds before Commit, or the tail of the text would be
    // missing from the replaced file.
    writer.Finish();
    file.Commit();
}

} // namespace

void AuthorizePublishing(RequestContext& ctx) {
    const std::string& address = ctx.httpRequest.peerAddress;
    const ServerSettings settings = ctx.Settings();
    const auto lifetime = std::chrono::minutes(settings.PublishGrantMinutes());
    const auto now = ctx.server.GetClock().Now();
    std::string key;
    // A request may have no parsed body, in which case there is no key and only a grant can admit
    // it.
    const bool hasKey = ctx.request && FindMemberText(*ctx.request, "key", key);
    const bool keyMatches = hasKey && KeyMatchesPassword(key, settings.Password());
    // The grant is consulted only when the key does not match, so a wrong key from an address with
    // a live grant is still admitted.
    if (!keyMatches && !ctx.server.Grants().IsGranted(address, now, lifetime)) {
        // The message tells a wrong key apart from a request that carried no key at all.
        if (hasKey)
            throw std::runtime_error("Activation key does not match Ferrolink password.");
        throw std::runtime_error(
            "Publishing needs the Ferrolink password: log in first or send the key.");
    }
    // Every admitted call renews the grant from now, so the lifetime counts from the last accepted
    // command, not from the login.
    ctx.server.Grants().Grant(address, now, lifetime);
}

std::string AppFolderPath(const std::string& appsFolder, std::string_view folder) {
    try {
        return ConfineName(appsFolder, folder);
    } catch (const ConfinementError& e) {
        throw ConfinementError(std::string("Invalid folder: ") + e.what());
    }
}

// Only an extension exactly ".kesx" after the last dot changes: "two.dots.Kesx" becomes
// "two.dots.kesxxx", while "app.kesxxx" and "a.kesx.txt" stay as they are.
std::string PublishedAppFileName(std::string_view filename) {
    constexpr std::string_view kFormExtension = ".kesx";
    std::string name(filename);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos &&
        SameTextIgnoringCase(std::string_view(name).substr(dot), kFormExtension))
        name.replace(dot, std::string::npos, ".kesxxx");
    return name;
}

void CreateAppFolder(const std::string& appFolder) {
    // A failure throws at once, so sub-folders after the failing one are not created.
    CreateFolders(appFolder);
    for (const std::string_view sub : kAppSubFolders) {
        // An existing sub-folder in another letter case is reused.
        CreateFolders(ResolvePath(appFolder, sub));
    }
}

std::string ClearPublishedApp(const std::string& appFolder, TDateTime now) {
    std::vector<std::string> appFiles;
    // Each matched file goes through DeleteFileError.
    FindFiles("*.kesxxx", appFolder, true, appFiles, true);
    for (const std::string& file : appFiles)
        DeleteFileError(file);

    // ToTerminal, FromTerminal and History are not in this list and keep their files; a missing
    // sub-folder is skipped, not created.
    for (const std::string_view sub : {"Images", "Labels", "Sounds", "Keyboards", "Videos"}) {
        if (const std::optional<std::string> folder = ResolveExistingPath(appFolder, sub))
            DeleteFolderFiles(*folder);
    }

    // The name has one-second resolution: two calls within the same second return the same folder,
    // which create_directories accepts as already existing.
    const std::string history = ResolvePath(ResolvePath(appFolder, "History"),
                                            FormatDateTime("yyyy-mm-dd-hh-nn-ss", now, {}));
    CreateFolders(history);
    return history;
}

int DeleteFolderFiles(const std::string& Folder) {
    // Letter case is resolved first and trailing delimiters stripped so O_NOFOLLOW applies to the
    // folder's last path part; a missing folder or a link gives 0.
    const FolderHandle folder =
        OpenFolderNoFollow(AT_FDCWD, WithoutTrailingDelimiters(ResolveCase(Folder)));
    return folder ? DeleteFilesIn(folder) : 0;
}

int DeleteFolderTree(const std::string& Folder) {
    const std::string path = WithoutTrailingDelimiters(ResolveCase(Folder));
    struct stat st {};
    // lstat does not follow links, so a Folder that is itself a link is detected here.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return 0;
    if (S_ISLNK(st.st_mode)) {
        ::unlink(path.c_str());
        return 0;
    }
    int count = 0;
    // If the tree could not be emptied, the rmdir below fails and the folder stays, unreported.
    if (const FolderHandle folder = OpenFolderNoFollow(AT_FDCWD, path))
        count = DeleteTreeIn(folder);
    ::rmdir(path.c_str());
    return count;
}

std::string TextFileLines(std::string_view data) {
    std::string text;
    // Two extra bytes cover the CR LF a single line gains.
    text.reserve(data.size() + 2);
    for (const std::string& line : SplitLines(data)) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void PublishNew(RequestContext& ctx) {
    AuthorizePublishing(ctx);
    CreateAppFolder(RequestAppFolder(ctx));
}

void PublishDel(RequestContext& ctx) {
    AuthorizePublishing(ctx);
    DeleteFolderTree(RequestAppFolder(ctx));
}

void InitPublish(RequestContext& ctx) {
    AuthorizePublishing(ctx);
    ClearPublishedApp(RequestAppFolder(ctx), ctx.server.GetClock().LocalNow());
    // "initpublish" always answers "sendcsv" with "0".
    ctx.reply.AddText("sendcsv", "0");
}

void PutApp(RequestContext& ctx) {
    AuthorizePublishing(ctx);
    // The rename to ".kesxxx" happens before confinement, so the stored name is the one checked.
    const std::string target = PutTarget(ctx, {}, PublishedAppFileName(ctx.Member("filename")));
    // Unlike the other put commands, "data" is read whole here, normalised to CR LF lines and then
    // passed through EncodeUtf8WithBom before the atomic write.
    WriteFileAtomically(target, EncodeUtf8WithBom(TextFileLines(ctx.Member("data"))));
}

void PutImg(RequestContext& ctx) {
    PutBase64File(ctx, "Images");
}

void PutKeyboard(RequestContext& ctx) {
    PutBase64File(ctx, "Keyboards");
}

void PutSound(RequestContext& ctx) {
    PutBase64File(ctx, "Sounds");
}

void PutLbl(RequestContext& ctx) {
    PutAnsiTextFile(ctx, "Labels");
}

void PutCsv(RequestContext& ctx) {
    // CSV files go to ToTerminal with the same ANSI conversion as labels.
    PutAnsiTextFile(ctx, "ToTerminal");
}

} // namespace ferro
