#include "appmodel/file/app_file_storage.h"

#include "appmodel/file/cipher_envelope.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/file/sectioned_text_reader.h"
#include "appmodel/file/sectioned_text_writer.h"
#include "shared/forms/form_text_reader.h"
#include "shared/platform/atomic_file.h"
#include "shared/platform/exec_and_wait.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/md5.h"
#include "shared/platform/path_resolver.h"
#include "shared/platform/temporary_file.h"
#include "shared/text/ascii.h"
#include "shared/text/string_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ferro {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kTwinName = "app"; // the name of the converter's copies
constexpr int kMaxHistoryAttempts = 1000;

// A folder of our own under the system's temporary folder, removed with
// everything in it when the object goes. The converter works only on copies
// in it, so nothing beside the app file is ever overwritten or deleted.
class PrivateFolder {
public:
    PrivateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrum-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw FileError(errno, "Cannot create the folder", pattern);
        path_ = pattern;
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(std::string_view extension) const {
        return path_ + "/" + std::string(kTwinName) + std::string(extension);
    }

private:
    std::string path_;
};

// Runs the converter on Path and returns the content of the twin it had to
// make (Path with the extension TwinExtension).
std::string Convert(const std::string& converter, const std::string& path,
                    std::string_view twinExtension, const std::string& appFile) {
    if (converter.empty() || !IsRegularFile(converter))
        throw EConverterError("Cannot convert \"" + appFile + "\": the converter \"" + converter +
                              "\" is not installed");
    int code = ExecAndWait(converter, true, std::vector<std::string>{path}, false);
    std::string twin = path.substr(0, path.rfind('.')) + std::string(twinExtension);
    std::optional<std::string> content = ReadFileIfExists(twin);
    if (code != 0 || !content)
        throw EConverterError("Cannot convert \"" + appFile + "\": the converter \"" + converter +
                              "\" ended with code " + std::to_string(code) +
                              (content ? "" : " and made no file"));
    return *content;
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string_view WithoutBom(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Bom))
        bytes.remove_prefix(kUtf8Bom.size());
    return bytes;
}

// The number of a history copy's name, or -1 when it is not one of Base.
long long HistoryNumber(std::string_view name, std::string_view base) {
    std::size_t digits = 0;
    while (digits < name.size() && IsAsciiDigit(name[digits]))
        ++digits;
    if (digits < 4 || digits > 12 || digits >= name.size() || name[digits] != '_')
        return -1;
    std::string_view rest = name.substr(digits + 1);
    if (!SameTextIgnoringCase(rest, std::string(base) + ".kesx"))
        return -1;
    return std::stoll(std::string(name.substr(0, digits)));
}

// The form-file reader of app files: it skips whatever it cannot read and
// tells it to the file's handler.
class TKestrumReader : public TFormReader {
public:
    TKestrumReader(const ClassRegistry& registry, const ReadProblemHandler& onProblem)
        : TFormReader(registry), onProblem_(onProblem) {}
    bool Error(const std::string& Message) override {
        if (onProblem_)
            onProblem_(Message);
        return true;
    }

private:
    const ReadProblemHandler& onProblem_;
};

} // namespace

std::string FileExtension(std::string_view Path) {
    std::size_t start = Path.find_last_of("/\\");
    start = start == std::string_view::npos ? 0 : start + 1;
    std::size_t dot = Path.rfind('.');
    if (dot == std::string_view::npos || dot < start)
        return {};
    return std::string(Path.substr(dot));
}

std::string HistoryFolder(const std::string& Folder) {
    std::string folder = Folder.empty() ? std::string(".") : Folder;
    if (folder.back() == '/')
        folder.pop_back();
    if (std::optional<std::string> found = FindEntryIgnoringCase(folder, "history");
        found && IsFolder(folder + "/" + *found))
        return folder + "/" + *found + "/";
    std::string path = folder + "/history";
    if (::mkdir(path.c_str(), 0755) != 0 && !(errno == EEXIST && IsFolder(path)))
        throw FileError(errno, "Cannot create the folder", path);
    return path + "/";
}

HistoryCopy NewestHistoryCopy(const std::string& History, std::string_view Base) {
    HistoryCopy newest;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(History, error)) {
        std::string name = entry.path().filename().string();
        long long number = HistoryNumber(name, Base);
        std::error_code statError;
        if (number > newest.Number && entry.is_regular_file(statError)) {
            newest.Number = number;
            newest.Path = entry.path().string();
        }
    }
    return newest;
}

std::string WriteHistoryCopy(const std::string& History, std::string_view Base,
                             std::string_view Text) {
    HistoryCopy newest = NewestHistoryCopy(History, Base);
    if (!newest.Path.empty()) {
        std::optional<std::string> last = ReadFileIfExists(newest.Path);
        if (last && WithoutBom(*last) == Text)
            return {};
    }
    TemporaryFile copy(History);
    copy.Write(Text);
    for (int attempt = 1; attempt <= kMaxHistoryAttempts; ++attempt) {
        char number[32];
        std::snprintf(number, sizeof number, "%04lld", newest.Number + attempt);
        std::string target = History + number + "_" + std::string(Base) + ".kesx";
        if (copy.PublishNoReplace(target))
            return target;
    }
    throw FileError(EEXIST, "No free name for a history copy of", std::string(Base));
}

// ---- TKestrumFile ----

std::string TKestrumFile::DefaultConverterPath() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "Kes2xxx.exe";
    return (self.parent_path() / "Kes2xxx.exe").string();
}

void TKestrumFile::LoadComponentText(const std::vector<std::string>& List) {
    const ClassRegistry registry = MakeAppClassRegistry();
    TKestrumReader(registry, OnReadProblem).ReadRootComponent(*this, List);
}

void TKestrumFile::LoadFromFile() {
    IsKesxFormat = false;
    std::string bytes = ReadWholeFile(FileName);
    Crc = DigestToHex(Md5Bytes(bytes));
    if (SameTextIgnoringCase(FileExtension(FileName), ".kes")) {
        PrivateFolder folder;
        WriteFileAtomically(folder.File(".kes"), bytes);
        bytes = Convert(ConverterPath, folder.File(".kes"), ".kesxxx", FileName);
    }
    std::vector<std::string> lines = SplitLines(WithoutBom(bytes));
    if (lines.empty())
        throw EInvalidFileFormat();
    if (IsEnvelope(lines))
        lines = OpenEnvelope(lines, codePage_, EnvelopePassword);
    if (lines.front().starts_with("object")) {
        LoadComponentText(lines);
        IsKesxFormat = true;
        return;
    }
    // Text that holds no section the reader knows is no app: read as one,
    // it would be an empty app that a later save writes over the file.
    if (!HasKnownSection(lines))
        throw EInvalidFileFormat();
    ReadSectionedText(*this, lines, OnReadProblem);
}

void TKestrumFile::SaveToFile() {
    if (FileName.empty())
        throw FileError(ENOENT, "Cannot create file", FileName);
    // Everything that can fail comes before the first byte is written
    // beside the app: the text, the conversion (on copies in a private
    // folder), the temporary file of the new app. Only then the history copy,
    // and last the rename that puts the new app in place.
    const std::string extension = FileExtension(FileName);
    std::vector<std::string> list;
    SaveToStrings(list, extension, false);
    std::string text = LinesToText(list);
    const bool older = SameTextIgnoringCase(extension, ".kes");
    if (older) {
        PrivateFolder folder;
        WriteFileAtomically(folder.File(".kesxxx"), text);
        text = Convert(ConverterPath, folder.File(".kesxxx"), ".kes", FileName);
    }
    AtomicFileWriter file(FileName);
    file.Write(text);
    if (SaveHistory) {
        const std::string parent = FolderOf(FileName);
        const bool hadHistory = FindEntryIgnoringCase(parent, "history").has_value();
        const std::string history = HistoryFolder(parent);
        list.clear();
        SaveToStrings(list, ".kesx", false);
        const std::string copy =
            WriteHistoryCopy(history, ExtractFileNameWithoutExt(FileName), LinesToText(list));
        try {
            file.Commit();
        } catch (...) {
            // The app stays as it was, so the copy of the new one goes again.
            if (!copy.empty())
                ::unlink(copy.c_str());
            if (!hadHistory)
                ::rmdir(history.c_str());
            throw;
        }
    } else {
        file.Commit();
    }
    if (!older)
        Crc = DigestToHex(Md5Bytes(text));
    SetChanged(false);
}

} // namespace ferro
