#pragma once

#include "server/http/json_writer.h"
#include "shared/cipher/base64_file.h"
#include "shared/platform/measured_file.h"

#include <string>
#include <string_view>
#include <utility>

namespace ferro {

class RequestContext;

// Helpers of the delivery commands: reading the files they send and the
// reply forms that depend on the terminal's platform.

// The part of a name after its last "/" or "\".
std::string FileNamePart(std::string_view name);

// The name with its extension (from the last "." of its file name part on)
// replaced by `extension`, or with `extension` appended when it has none.
std::string ChangeFileExt(std::string_view name, std::string_view extension);

// Whether the request's `client` is "iOS", letter case ignored.
bool IsIOSClient(const RequestContext& ctx);

// The line breaks of Base64 lines sent to the terminals: CR LF, and for an
// iOS terminal the escape sequences that EscapeLineBreaksForIOS makes of
// them (Base64 lines have no blanks at either end for it to trim), so that
// the text is made in its final form at once.
inline constexpr std::string_view kBase64LineBreak = "\r\n";
inline constexpr std::string_view kIosBase64LineBreak = "\\r\\n";

// Adds `data` (plain text, add-value): the file's bytes in Base64, lines of
// 76 characters each followed by CR LF; for an iOS terminal the line breaks
// become escape sequences (EscapeLineBreaksForIOS). The file is opened at
// once (a missing one fails the command) and its text made in its final
// form a piece at a time while the reply is sent (FileBase64Producer).
void AddFileAsData(RequestContext& ctx, const std::string& path);

// The Base64 lines of a file for a reply, made as the reply is sent; the
// file is opened and measured at once, so that what goes out is that file
// even if its name is removed or reused meanwhile, and one version of it
// (FileBase64LineReader). Throws std::system_error when it cannot be opened
// (and, while producing, when it has become shorter) and FileChangedError
// when it was rewritten while it was sent.
class FileBase64Producer final : public HttpBodyProducer {
public:
    FileBase64Producer(const std::string& path, std::string_view lineBreak)
        : reader_(path, lineBreak) {}
    std::uint64_t size() const override { return reader_.size(); }
    void Produce(std::string& out, std::size_t maxBytes) override { reader_.Read(out, maxBytes); }

private:
    FileBase64LineReader reader_;
};

// The bytes of a file for a reply, read as the reply is sent: opened and
// measured at once, and exactly those bytes sent (MeasuredFileReader).
// Throws std::system_error ("Cannot open file ..." / "Cannot read file ...";
// also when a folder is named, or the file has become shorter) and
// FileChangedError (the file was rewritten while it was sent).
class FileBytesProducer final : public HttpBodyProducer {
public:
    explicit FileBytesProducer(std::string path) : reader_(std::move(path)) {}
    std::uint64_t size() const override { return reader_.size(); }
    void Produce(std::string& out, std::size_t maxBytes) override {
        reader_.ReadNext(out, maxBytes);
    }

private:
    MeasuredFileReader reader_;
};

// A name from the request confined to `folder` (ConfineName when it must be
// one name, else ConfineRelativePath); a refusal names the member:
// "Invalid <member>: Refused name ...".
std::string ConfineMember(const std::string& folder, std::string_view member, std::string_view name,
                          bool allowSubFolders);

// The device's app folder (the row's AppPath) as it exists on disk, letter
// case resolved, without a trailing delimiter; empty for a device without
// one.
std::string DeviceAppFolder(const RequestContext& ctx);
// The last element of the row's AppPath.
std::string DeviceAppName(const RequestContext& ctx);

} // namespace ferro
