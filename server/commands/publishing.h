#pragma once

#include "shared/text/date_time.h"

#include <string>
#include <string_view>

namespace ferro {

class RequestContext;

// The design tool's publishing commands: they create, fill, clear and delete
// the app folders under the setting AppsFolder, which every terminal then
// loads its app from. None of them registers a device.
//
// Who may publish: a request that carries `key` equal to the server password
// (compared in constant time), or one from an address that showed the
// password with "list" or "login" (or an earlier publishing command) within
// the last PublishGrantMinutes minutes. Every accepted command grants or
// renews its address; a refused one changes nothing.
//
// Names: `folder` is one app folder directly inside AppsFolder and
// `filename` one file directly inside its target folder; anything else (an
// empty name, ".", "..", a delimiter, a drive, a control character, an
// over-long name) is refused before anything is touched. Files are written
// to a temporary file that replaces the old one only when complete.

// Throws a clear error unless the request may publish; renews the grant.
void AuthorizePublishing(RequestContext& ctx);

// The app folder (without a trailing "/") that `folder` names directly inside
// appsFolder, resolved ignoring letter case; throws ConfinementError
// ("Invalid folder: ...") for any other name.
std::string AppFolderPath(const std::string& appsFolder, std::string_view folder);

// The name under which "putapp" stores an app file: an extension ".kesx" in
// any letter case becomes ".kesxxx"; any other name stays as it is.
std::string PublishedAppFileName(std::string_view filename);

// The sub-folders of an app folder, in the order "new" creates them.
inline constexpr std::string_view kAppSubFolders[] = {
    "Images", "Labels", "Sounds", "Keyboards", "ToTerminal", "FromTerminal", "History", "Videos"};

// "new": the app folder with every missing folder on its path, then each
// missing sub-folder; existing folders keep their content.
void CreateAppFolder(const std::string& appFolder);

// "initpublish": deletes every "*.kesxxx" file of the app folder and its
// sub-folders (hidden sub-folders and linked folders are not entered; a file
// that cannot be deleted stays), empties Images, Labels, Sounds, Keyboards
// and Videos (their sub-folders stay), then creates History/ + `now` as
// "yyyy-mm-dd-hh-nn-ss" with every missing folder on its path. Returns that
// History folder.
std::string ClearPublishedApp(const std::string& appFolder, TDateTime now);

// Deletes every file directly in Folder, hidden and read-only ones included,
// and returns how many were deleted; failures are not reported. A symbolic
// link is deleted as a link, never followed; Folder itself being a link
// deletes nothing.
int DeleteFolderFiles(const std::string& Folder);

// Deletes Folder with everything in it and returns how many files directly
// in Folder were deleted. Hidden sub-folders are not entered, so they (and
// the folders above them) stay; nothing that cannot be deleted is reported.
// Symbolic links are deleted as links and never followed: a Folder that is
// itself a link loses the link only.
int DeleteFolderTree(const std::string& Folder);

// The text of `data` as the design tool's text files hold it: split at CR LF,
// LF or CR, every line followed by CR LF (a final line break adds no line).
std::string TextFileLines(std::string_view data);

// The command workers of the dispatch table.
void PublishNew(RequestContext& ctx);
void PublishDel(RequestContext& ctx);
void InitPublish(RequestContext& ctx);
void PutApp(RequestContext& ctx);
void PutImg(RequestContext& ctx);
void PutKeyboard(RequestContext& ctx);
void PutSound(RequestContext& ctx);
void PutLbl(RequestContext& ctx);
void PutCsv(RequestContext& ctx);

} // namespace ferro
