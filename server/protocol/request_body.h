#pragma once

#include "server/http/http_server.h"
#include "server/http/json_reader.h"
#include "server/http/json_writer.h"
#include "shared/text/code_page.h"

#include <string>
#include <string_view>

namespace ferro {

// The value of the first raw header line that starts with Name + ":" (exact,
// case-sensitive), with one blank (space or tab) after the colon skipped;
// empty when there is none. A line without a blank after the colon keeps its
// whole value.
std::string GetRawHeader(const HttpRequest& Request, std::string_view Name);

// The body as text: the body bytes (or, for a form post, the form-parameter
// text) decoded by their byte-order mark, else in the ANSI code page; split
// into lines at CR LF, LF or CR and joined again with CR LF after every
// line; then the Latin-1 readings of six CP1250 letters replaced by the
// letters themselves (U+008D, U+00C5, U+00A1, U+00BE, U+008C, U+00BD become
// U+0164, U+0139, U+02C7, U+013E, U+015A, U+02DD).
std::string DecodeRequestBody(const HttpRequest& request, const CodePage& codePage);
std::string JoinLinesCrLf(std::string_view text);
std::string ReplaceBodyCharacters(std::string_view text);
// The line join and the replacements in one pass:
// NormaliseBodyText(t) == ReplaceBodyCharacters(JoinLinesCrLf(t)).
std::string NormaliseBodyText(std::string_view text);
// NormaliseBodyText of a text fed in pieces, without the line break that
// it adds after the last line: the characters of a string member as they
// are in the normalised body, for a member read from a spooled body.
class BodyTextNormaliser {
public:
    void Feed(std::string_view text, std::string& out);
    void Finish(std::string& out);

private:
    char held_ = '\0'; // the last byte so far when it may pair with the next
};
// The body text that the handler parses, made only when it differs: a view
// of `bytes` (after a UTF-8 byte order mark) when decoding, the line join
// and the replacements would change nothing but add the last CR LF, else
// the text of DecodeRequestBody held in `storage`. Both parse alike, the
// last line break being white space after the JSON value.
std::string_view RequestBodyText(std::string_view bytes, const CodePage& codePage,
                                 std::string& storage);

// The body text as a JSON object. Throws std::runtime_error with "Cannot
// parse json" when it is not JSON, with a longer text beginning so when it
// is JSON but not an object or over a limit.
JsonValue ParseRequestJson(std::string_view text);

// Adds the member MemberName: an array with one object {"name":...} per
// sub-folder of Folder that is not hidden, sorted by name; an empty array for
// a folder without sub-folders or a missing folder.
void AddFolderList(ReplyObject& Reply, const std::string& Folder, std::string_view MemberName);

// Whether a key sent by the design tool equals the password, in a time that
// does not depend on where they differ or on their lengths.
bool KeyMatchesPassword(std::string_view key, std::string_view password);

// The error of a command whose worker this server version does not have.
std::string NotAvailableText(std::string_view command);

} // namespace ferro
