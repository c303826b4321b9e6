#include "server/protocol/request_body.h"

#include "shared/platform/file_utils.h"
#include "shared/text/string_utils.h"
#include "shared/text/unicode_text.h"

#include <algorithm>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace ferro {

std::string NotAvailableText(std::string_view command) {
    return "Command " + std::string(command) + " is not available in this server version";
}

std::string GetRawHeader(const HttpRequest& Request, std::string_view Name) {
    for (const std::string& line : Request.rawHeaders) {
        if (line.size() <= Name.size() || line.compare(0, Name.size(), Name) != 0 ||
            line[Name.size()] != ':')
            continue;
        std::string_view value(line);
        value.remove_prefix(Name.size() + 1);
        if (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        return std::string(value);
    }
    return {};
}

std::string JoinLinesCrLf(std::string_view text) {
    // In one pass: a body can be a database's size in Base64, too many
    // lines to hold each as a string of its own.
    std::string joined;
    joined.reserve(text.size() + 2);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t brk = text.find_first_of("\r\n", start);
        joined.append(text.substr(start, brk == std::string_view::npos ? brk : brk - start));
        joined += "\r\n";
        if (brk == std::string_view::npos)
            break;
        start = brk + 1;
        if (text[brk] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return joined;
}

std::string ReplaceBodyCharacters(std::string_view text) {
    static const std::vector<std::string> kLatin1 = {"\u008D", "\u00C5", "\u00A1",
                                                     "\u00BE", "\u008C", "\u00BD"};
    static const std::vector<std::string> kCp1250 = {"\u0164", "\u0139", "\u02C7",
                                                     "\u013E", "\u015A", "\u02DD"};
    // Plain ASCII holds none of them, in no letter case.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text);
    return ReplaceAll(text, kLatin1, kCp1250, true);
}

namespace {

// The six replaced characters are two bytes each in UTF-8: C2 or C3, then
// a byte that is neither a line break nor C2 or C3, so no two of them
// overlap and none touches a line break. The letter case of the replacement
// changes nothing here: ReplaceAll folds ASCII letters only.
std::string_view BodyCharacterReplacement(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size())
        return {};
    const auto lead = static_cast<unsigned char>(text[at]);
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (lead == 0xC3)
        return next == 0x85 ? std::string_view("\u0139") : std::string_view();
    if (lead != 0xC2)
        return {};
    switch (next) {
    case 0x8D:
        return "\u0164";
    case 0xA1:
        return "\u02C7";
    case 0xBE:
        return "\u013E";
    case 0x8C:
        return "\u015A";
    case 0xBD:
        return "\u02DD";
    default:
        return {};
    }
}

// Whether every line break is a CR LF pair.
bool LineBreaksAreCrLf(std::string_view text) {
    for (std::size_t at = text.find('\r'); at != std::string_view::npos;
         at = text.find('\r', at + 1))
        if (at + 1 >= text.size() || text[at + 1] != '\n')
            return false;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != '\r')
            return false;
    return true;
}

bool HasBodyCharacters(std::string_view text) {
    for (std::size_t at = FindNonAscii(text); at != std::string_view::npos;
         at = FindNonAscii(text, at + 1))
        if (!BodyCharacterReplacement(text, at).empty())
            return true;
    return false;
}

} // namespace

namespace {

// NormaliseBodyText without the line break added after the last line.
void AppendNormalised(std::string_view text, std::string& out) {
    std::size_t copied = 0; // start of the text not yet copied
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '\r' || c == '\n') {
            out.append(text.substr(copied, at - copied));
            out += "\r\n";
            ++at;
            if (c == '\r' && at < text.size() && text[at] == '\n')
                ++at;
            copied = at;
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::string_view replacement = BodyCharacterReplacement(text, at);
            if (!replacement.empty()) {
                out.append(text.substr(copied, at - copied));
                out.append(replacement);
                at += 2;
                copied = at;
                continue;
            }
        }
        ++at;
    }
    out.append(text.substr(copied));
}

// A byte that may pair with the next one: a CR before an LF, or the first
// byte of a replaced character.
bool MayPair(char c) {
    return c == '\r' || c == '\xC2' || c == '\xC3';
}

} // namespace

std::string NormaliseBodyText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 64 + 2);
    AppendNormalised(text, out);
    // Every line ends with a line break, the last one included.
    if (!text.empty() && text.back() != '\r' && text.back() != '\n')
        out += "\r\n";
    return out;
}

void BodyTextNormaliser::Feed(std::string_view text, std::string& out) {
    if (text.empty())
        return;
    if (held_ != '\0') {
        // The held byte with the first of these: at most one pair.
        const char pair[2] = {held_, text.front()};
        const std::string_view both(pair, 2);
        held_ = '\0';
        if (both == "\r\n") {
            out += "\r\n";
            text.remove_prefix(1);
        } else if (const std::string_view replacement = BodyCharacterReplacement(both, 0);
                   !replacement.empty()) {
            out.append(replacement);
            text.remove_prefix(1);
        } else {
            AppendNormalised(both.substr(0, 1), out);
        }
    }
    // The last byte waits for the next piece when it may start a pair.
    if (!text.empty() && MayPair(text.back())) {
        held_ = text.back();
        text.remove_suffix(1);
    }
    AppendNormalised(text, out);
}

void BodyTextNormaliser::Finish(std::string& out) {
    if (held_ != '\0')
        AppendNormalised(std::string_view(&held_, 1), out);
    held_ = '\0';
}

std::string_view RequestBodyText(std::string_view bytes, const CodePage& codePage,
                                 std::string& storage) {
    const TextBom bom = DetectBom(bytes);
    std::string_view text = bytes.substr(BomLength(bom));
    // Decoding leaves UTF-8, and ASCII in a code page that keeps it, as it is.
    const bool unchanged =
        bom == TextBom::Utf8 || (bom == TextBom::None && codePage.AsciiCompatible() &&
                                 FindNonAscii(text) == std::string_view::npos);
    if (!unchanged) {
        storage = codePage.DecodeBody(bom, text);
        text = storage;
    }
    // The line join adds nothing but the last CR LF, white space after the
    // JSON value, when every line break is already CR LF.
    if (LineBreaksAreCrLf(text) && !HasBodyCharacters(text))
        return text;
    std::string normalised = NormaliseBodyText(text);
    storage = std::move(normalised);
    return storage;
}

std::string DecodeRequestBody(const HttpRequest& request, const CodePage& codePage) {
    const std::string_view bytes =
        request.isFormPost ? request.formParams() : std::string_view(request.body);
    return NormaliseBodyText(codePage.DecodeText(bytes));
}

JsonValue ParseRequestJson(std::string_view text) {
    JsonValue value;
    try {
        value = ParseJson(text);
    } catch (const EJsonLimitError& e) {
        throw std::runtime_error(std::string("Cannot parse json: ") + e.what());
    } catch (const EJsonParseError&) {
        throw std::runtime_error("Cannot parse json");
    }
    if (!value.IsObject())
        throw std::runtime_error("Cannot parse json: the request is not a JSON object");
    return value;
}

void AddFolderList(ReplyObject& Reply, const std::string& Folder, std::string_view MemberName) {
    std::vector<std::string> folders;
    GetSubDirectories(Folder, false, folders);
    std::vector<ReplyValue> elements;
    elements.reserve(folders.size());
    for (const std::string& path : folders) {
        ReplyObject entry;
        entry.AddText("name", path.substr(path.rfind('/') + 1));
        elements.emplace_back(std::move(entry));
    }
    Reply.AddValue(MemberName, ReplyValue::Array(std::move(elements)));
}

bool KeyMatchesPassword(std::string_view key, std::string_view password) {
    // Digests of equal length make the compare independent of both lengths.
    unsigned char a[EVP_MAX_MD_SIZE];
    unsigned char b[EVP_MAX_MD_SIZE];
    unsigned int lengthA = 0;
    unsigned int lengthB = 0;
    if (EVP_Digest(key.data(), key.size(), a, &lengthA, EVP_sha256(), nullptr) != 1 ||
        EVP_Digest(password.data(), password.size(), b, &lengthB, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("Cannot compare the key");
    return lengthA == lengthB && CRYPTO_memcmp(a, b, lengthA) == 0;
}

} // namespace ferro
