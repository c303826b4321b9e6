// The design tool's publishing commands, the header file transfers and the
// terminal image upload through the real Ferrolink binary.
#include "ferrolink_harness.h"
#include "shared/cipher/mime64.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <utility>

namespace ferro {
namespace {

namespace fs = std::filesystem;

using Members = std::vector<std::pair<std::string, std::string>>;

std::string Body(const std::string& cmd, const Members& members) {
    std::string body = "{\"cmd\":" + JsonQuote(cmd);
    for (const auto& [name, value] : members)
        body += "," + JsonQuote(name) + ":" + JsonQuote(value);
    return body + "}";
}

// The text of the reply's last member `error`, its escapes undone.
std::string ErrorOf(const std::string& reply) {
    const std::string marker = "\"error\":\"";
    const std::size_t start = reply.rfind(marker);
    if (start == std::string::npos || reply.size() < start + marker.size() + 2 ||
        reply.compare(reply.size() - 2, 2, "\"}") != 0)
        return "<no error member: " + reply + ">";
    const std::string escaped =
        reply.substr(start + marker.size(), reply.size() - 2 - start - marker.size());
    std::string text;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            ++i;
            text += escaped[i] == 'n' ? '\n' : escaped[i] == 'r' ? '\r' : escaped[i];
        } else {
            text += escaped[i];
        }
    }
    return text;
}

// Every path under `folder` with its content ("/" for folders), logs and
// the register left out, links not followed.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const std::string path = it->path().lexically_relative(folder).string();
        const std::string name = it->path().filename().string();
        if (name == "log.txt" || name.rfind("clients.abs", 0) == 0)
            continue;
        if (it->is_symlink())
            entries[path] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            entries[path] = "/";
        else
            entries[path] = ReadAll(it->path().string());
    }
    return entries;
}

::testing::AssertionResult StartsWith(const std::string& text, std::string_view prefix) {
    if (text.rfind(prefix, 0) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\"" << text << "\" does not start with \"" << prefix << "\"";
}

constexpr const char* kKey = "pelux407";

// A server with one admitted device "dev1" and helpers for both paths.
class FerrolinkPublish : public ::testing::Test {
protected:
    FerrolinkPublish() { fs::create_directories(server_.DataFolder() + "Clients/dev1"); }

    std::string Apps() const { return server_.DataFolder() + "Apps/"; }

    // A body command; the publishing commands get the key unless told.
    std::string Command(const std::string& cmd, Members members, bool withKey = true) {
        if (withKey)
            members.emplace_back("key", kKey);
        return server_.Post(Body(cmd, members)).body;
    }
    // A body command of the device dev1 with the app "shop".
    std::string DeviceCommand(const std::string& cmd, Members members) {
        Members all = {{"appid", "dev1"}, {"client", "android"}, {"ver", "1"}, {"app", "shop"}};
        all.insert(all.end(), members.begin(), members.end());
        return server_.Post(Body(cmd, all)).body;
    }
    // A header command of the device dev1 with the app "shop".
    HttpReply Header(const std::string& cmd, const std::vector<std::string>& more,
                     const std::string& body = {}) {
        std::vector<std::string> headers = {"cmd: " + cmd, "appid: dev1", "client: android",
                                            "ver: 1", "app: shop"};
        headers.insert(headers.end(), more.begin(), more.end());
        return server_.Post(body, headers);
    }
    void NewShop() { ASSERT_EQ(Command("new", {{"folder", "shop"}}), R"({"error":""})"); }

    FerrolinkProcess server_;
};

const std::string kOk = R"({"error":""})";
const std::string kNeedsLogin =
    "Publishing needs the Ferrolink password: log in first or send the key.";

// Every publishing command with valid members.
const std::vector<std::pair<std::string, Members>>& PublishingCommands() {
    static const std::vector<std::pair<std::string, Members>> commands = {
        {"new", {{"folder", "shop"}}},
        {"initpublish", {{"folder", "shop"}}},
        {"putapp", {{"folder", "shop"}, {"filename", "app.kesx"}, {"data", "global begin"}}},
        {"putimg", {{"folder", "shop"}, {"filename", "a.png"}, {"data", "AAEC"}}},
        {"putkeyboard", {{"folder", "shop"}, {"filename", "k.kbd"}, {"data", "AAEC"}}},
        {"putsound", {{"folder", "shop"}, {"filename", "s.wav"}, {"data", "AAEC"}}},
        {"putlbl", {{"folder", "shop"}, {"filename", "l.lbl"}, {"data", "x"}}},
        {"putcsv", {{"folder", "shop"}, {"filename", "c.csv"}, {"data", "x"}}},
        {"del", {{"folder", "shop"}}},
    };
    return commands;
}

TEST_F(FerrolinkPublish, RefusedWithoutKeyOrLoginAcceptedAfterLogin) {
    // Made by hand: a command with the key would admit this address.
    fs::create_directories(Apps() + "shop/Images");
    WriteFile(Apps() + "shop/app.kesxxx", "old");
    const auto before = Snapshot(server_.DataFolder());
    for (const auto& [cmd, members] : PublishingCommands()) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(ErrorOf(Command(cmd, members, false)), kNeedsLogin);
        Members wrongKey = members;
        wrongKey.emplace_back("key", "Pelux407");
        EXPECT_EQ(ErrorOf(Command(cmd, wrongKey, false)),
                  "Activation key does not match Ferrolink password.");
    }
    EXPECT_EQ(Snapshot(server_.DataFolder()), before);

    // A failed login grants nothing; a good one admits this address.
    Command("login", {{"key", "wrong"}}, false);
    EXPECT_EQ(ErrorOf(Command("del", {{"folder", "shop"}}, false)), kNeedsLogin);
    EXPECT_EQ(ErrorOf(Command("login", {{"key", kKey}}, false)), "");
    for (const auto& [cmd, members] : PublishingCommands()) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(ErrorOf(Command(cmd, members, false)), "");
    }
    EXPECT_FALSE(fs::exists(Apps() + "shop"));
}

TEST_F(FerrolinkPublish, PutCommandsStoreTheirFileForms) {
    NewShop();
    EXPECT_EQ(Snapshot(Apps()), (std::map<std::string, std::string>{{"shop", "/"},
                                                                    {"shop/FromTerminal", "/"},
                                                                    {"shop/History", "/"},
                                                                    {"shop/Images", "/"},
                                                                    {"shop/Keyboards", "/"},
                                                                    {"shop/Labels", "/"},
                                                                    {"shop/Sounds", "/"},
                                                                    {"shop/ToTerminal", "/"},
                                                                    {"shop/Videos", "/"}}));

    // App files: UTF-8 with a byte order mark, CR LF after every line, the
    // form extension stored as the app extension.
    const struct {
        const char* filename;
        const char* stored;
    } apps[] = {
        {"Orders.KESX", "Orders.kesxxx"}, {"app.kesxxx", "app.kesxxx"}, {"notes.txt", "notes.txt"}};
    for (const auto& c : apps) {
        SCOPED_TRACE(c.filename);
        EXPECT_EQ(Command("putapp", {{"folder", "SHOP"}, // letter case ignored
                                     {"filename", c.filename},
                                     {"data", "global begin\nA=\xE8\rB\r\n"}}),
                  kOk);
        EXPECT_EQ(ReadAll(Apps() + "shop/" + c.stored),
                  "\xEF\xBB\xBFglobal begin\r\nA=\xC4\x8D\r\nB\r\n");
    }
    EXPECT_FALSE(fs::exists(Apps() + "shop/Orders.KESX"));

    // Base64 files: the bytes, line breaks in the text passed over.
    for (const auto& [cmd, sub] :
         {std::pair{"putimg", "Images"}, std::pair{"putkeyboard", "Keyboards"},
          std::pair{"putsound", "Sounds"}}) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(
            Command(cmd, {{"folder", "shop"}, {"filename", "f.bin"}, {"data", "AAEC\r\n/w=="}}),
            kOk);
        EXPECT_EQ(ReadAll(Apps() + "shop/" + sub + "/f.bin"), std::string("\0\1\2\xFF", 4));
    }

    // Label and CSV files: ANSI, a character outside the code page lost.
    for (const auto& [cmd, sub] :
         {std::pair{"putlbl", "Labels"}, std::pair{"putcsv", "ToTerminal"}}) {
        SCOPED_TRACE(cmd);
        // The body is ANSI text: \xE8 is c with caron; the escape is a CJK letter.
        const std::string body = R"({"cmd":")" + std::string(cmd) +
                                 R"(","key":"pelux407","folder":"shop","filename":"f.txt",)"
                                 R"("data":"a;\u010d\u4e2d\r\nb)"
                                 "\xE8"
                                 R"("})";
        EXPECT_EQ(server_.Post(body).body, kOk);
        EXPECT_EQ(ReadAll(Apps() + "shop/" + sub + "/f.txt"), "a;\xE8?\r\nb\xE8\r\n");
    }

    // A second upload replaces the file; an empty text leaves an empty file.
    EXPECT_EQ(Command("putcsv", {{"folder", "shop"}, {"filename", "F.TXT"}, {"data", ""}}), kOk);
    EXPECT_EQ(ReadAll(Apps() + "shop/ToTerminal/f.txt"), "");

    // Only "new" creates folders: a missing app folder or sub-folder fails
    // and creates nothing.
    fs::remove_all(Apps() + "shop/Sounds");
    const auto before = Snapshot(server_.DataFolder());
    EXPECT_NE(
        ErrorOf(Command("putsound", {{"folder", "shop"}, {"filename", "s.wav"}, {"data", "AA"}})),
        "");
    EXPECT_NE(
        ErrorOf(Command("putapp", {{"folder", "none"}, {"filename", "app.kesx"}, {"data", "x"}})),
        "");
    EXPECT_EQ(Snapshot(server_.DataFolder()), before);
    // A missing member is a clear error.
    EXPECT_EQ(ErrorOf(Command("putimg", {{"folder", "shop"}, {"filename", "a.png"}})),
              "The request has no member \"data\"");
}

TEST_F(FerrolinkPublish, InitPublishAndDel) {
    NewShop();
    for (const char* path : {"shop/app.kesxxx", "shop/form.kesx", "shop/ToTerminal/stray.kesxxx",
                             "shop/ToTerminal/items.csv", "shop/Images/a.png", "shop/Labels/l.lbl",
                             "shop/FromTerminal/in.csv"})
        WriteFile(Apps() + path, "x");
    fs::create_directories(Apps() + "shop/Images/keep");

    EXPECT_EQ(Command("initpublish", {{"folder", "shop"}}), R"({"sendcsv":"0","error":""})");
    std::map<std::string, std::string> after = Snapshot(Apps() + "shop");
    std::vector<std::string> history;
    for (auto it = after.begin(); it != after.end();) {
        if (it->first.rfind("History/", 0) == 0) {
            history.push_back(it->first.substr(8));
            it = after.erase(it);
        } else {
            ++it;
        }
    }
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(std::regex_match(history[0], std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d)")))
        << history[0];
    EXPECT_EQ(after, (std::map<std::string, std::string>{{"FromTerminal", "/"},
                                                         {"FromTerminal/in.csv", "x"},
                                                         {"History", "/"},
                                                         {"Images", "/"},
                                                         {"Images/keep", "/"},
                                                         {"Keyboards", "/"},
                                                         {"Labels", "/"},
                                                         {"Sounds", "/"},
                                                         {"ToTerminal", "/"},
                                                         {"ToTerminal/items.csv", "x"},
                                                         {"Videos", "/"},
                                                         {"form.kesx", "x"}}));

    // "del" takes read-only files too; a link out of the folder loses only
    // the link.
    fs::create_directories(server_.DataFolder() + "elsewhere");
    WriteFile(server_.DataFolder() + "elsewhere/keep.txt", "x");
    fs::create_directory_symlink(server_.DataFolder() + "elsewhere", Apps() + "shop/Images/out");
    fs::permissions(Apps() + "shop/form.kesx", fs::perms::owner_read);
    EXPECT_EQ(Command("del", {{"folder", "Shop"}}), kOk);
    EXPECT_FALSE(fs::exists(Apps() + "shop"));
    EXPECT_EQ(ReadAll(server_.DataFolder() + "elsewhere/keep.txt"), "x");
    // Deleting what is not there is no failure.
    EXPECT_EQ(Command("del", {{"folder", "shop"}}), kOk);
}

// A published app as a registered device then finds it.
TEST_F(FerrolinkPublish, PublishingRoundTrip) {
    const std::string app = "global begin\r\nName=Shop\r\nglobal end\r\n"
                            "app begin\r\nAppVersion=3.2\r\nDeleteImages=0\r\napp end\r\n";
    ASSERT_EQ(ErrorOf(Command("login", {{"key", kKey}}, false)), "");
    EXPECT_EQ(Command("new", {{"folder", "shop"}}, false), kOk);
    EXPECT_EQ(Command("initpublish", {{"folder", "shop"}}, false), R"({"sendcsv":"0","error":""})");
    EXPECT_EQ(
        Command("putapp", {{"folder", "shop"}, {"filename", "app.kesx"}, {"data", app}}, false),
        kOk);
    EXPECT_EQ(Command("putimg",
                      {{"folder", "shop"}, {"filename", "logo.png"}, {"data", "iVBORw=="}}, false),
              kOk);

    EXPECT_EQ(DeviceCommand("checkin", {}), R"({"status":"ok","error":""})");
    EXPECT_EQ(DeviceCommand("checkver", {}), R"({"ver":"3.2","error":""})");
    // What was published is what a device fetches.
    const std::string getapp = DeviceCommand("getapp", {});
    EXPECT_NE(getapp.find(R"("name":"app.kes")"), std::string::npos) << getapp;
    EXPECT_NE(getapp.find("AppVersion=3.2"), std::string::npos) << getapp;
    EXPECT_NE(getapp.find(R"("filename":"logo.png")"), std::string::npos) << getapp;
    EXPECT_EQ(ReadAll(Apps() + "shop/app.kesxxx"), "\xEF\xBB\xBF" + app);
    EXPECT_EQ(ReadAll(Apps() + "shop/Images/logo.png"), "\x89PNG");
}

TEST_F(FerrolinkPublish, HeaderDownloads) {
    NewShop();
    const std::string sheet("PK\3\4\0\xFF", 6);
    WriteFile(Apps() + "shop/ToTerminal/Prices.XLSX", sheet);
    WriteFile(Apps() + "shop/ToTerminal/items.csv", "a;b\r\n");
    WriteFile(Apps() + "shop/ToTerminal/tool.exe", "MZ");
    WriteFile(Apps() + "shop/manual.pdf", "%PDF-1.4");
    WriteFile(Apps() + "shop/app.kesxxx", "global begin");

    const struct {
        const char* cmd;
        const char* header;
        std::optional<std::string> body; // nullopt: refused with `error`
        const char* error;
    } cases[] = {
        {"dl", "fileName: Prices.XLSX", sheet, nullptr},
        {"dl", "fileName: ITEMS.csv", "a;b\r\n", nullptr}, // letter case ignored
        {"dl", "fileName: tool.exe", std::nullopt, "Cannot download this type of file."},
        {"dl", "fileName: setup.exe", std::nullopt, "File does not exists."},
        {"dl", "filename: Prices.XLSX", std::nullopt, "Invalid header fileName"}, // its N
        {"get_file", "filename: manual.pdf", "%PDF-1.4", nullptr},
        {"get_file", "filename: app.kesxxx", std::nullopt, "Cannot download this type of file."},
        {"get_file", "filename: other.pdf", std::nullopt, "File does not exists."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.header);
        const HttpReply reply = Header(c.cmd, {c.header});
        EXPECT_EQ(reply.status, 200);
        EXPECT_FALSE(reply.Header("Content-Type"));
        int statusHeaders = 0;
        for (const auto& header : reply.headers)
            statusHeaders += header.first == "status";
        EXPECT_EQ(statusHeaders, 1);
        if (c.body) {
            EXPECT_EQ(reply.body, *c.body);
            EXPECT_EQ(reply.Header("status"), "ok");
            EXPECT_FALSE(reply.Header("error"));
        } else {
            EXPECT_EQ(reply.body, "");
            EXPECT_EQ(reply.Header("status"), "error");
            EXPECT_EQ(reply.Header("error").value_or("").rfind(c.error, 0), 0u)
                << reply.Header("error").value_or("");
        }
    }

    // A missing to-terminal folder is named.
    fs::remove_all(Apps() + "shop/ToTerminal");
    const HttpReply reply = Header("dl", {"fileName: items.csv"});
    EXPECT_EQ(reply.Header("status"), "error");
    EXPECT_EQ(reply.Header("error"), Apps() + "shop/ToTerminal/ does not exist.");
    // Header commands log nothing.
    EXPECT_EQ(server_.RequestLog(), "");
}

TEST_F(FerrolinkPublish, HeaderImageUpload) {
    NewShop();
    const std::string from = Apps() + "shop/FromTerminal/";
    const std::string jpeg("\xFF\xD8\xFF\xE0\0\r\n", 7);

    HttpReply reply = Header("img", {"filename: p1.jpg", "msg: Photos"}, jpeg);
    EXPECT_EQ(reply.Header("status"), "ok");
    EXPECT_FALSE(reply.Header("error"));
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(ReadAll(from + "Photos/p1.jpg"), jpeg);
    // The same name again replaces the file, in the existing sub-folder
    // whatever its letter case.
    EXPECT_EQ(Header("img", {"filename: P1.JPG", "msg: photos"}, "new").Header("status"), "ok");
    EXPECT_EQ(ReadAll(from + "Photos/p1.jpg"), "new");
    // Without msg the image goes into the folder itself.
    EXPECT_EQ(Header("img", {"filename: p2.jpg"}, "two").Header("status"), "ok");
    EXPECT_EQ(ReadAll(from + "p2.jpg"), "two");

    // A failed store answers `error` alone and keeps what was there.
    reply = Header("img", {"filename: p2.jpg"});
    EXPECT_FALSE(reply.Header("status"));
    EXPECT_EQ(reply.Header("error"), "The request carries no image");
    EXPECT_EQ(ReadAll(from + "p2.jpg"), "two");
    reply = Header("img", {}, "data");
    EXPECT_FALSE(reply.Header("status"));
    EXPECT_EQ(reply.Header("error").value_or("").rfind("Invalid header filename", 0), 0u);

    // A missing from-terminal folder is an error of the command.
    fs::remove_all(from);
    reply = Header("img", {"filename: p3.jpg"}, "x");
    EXPECT_EQ(reply.Header("status"), "error");
    EXPECT_EQ(reply.Header("error"), from + " does not exist.");
    // So is a device that is not admitted.
    fs::remove_all(server_.DataFolder() + "Clients/dev1");
    reply = Header("img", {"filename: p3.jpg"}, "x");
    EXPECT_EQ(reply.Header("status"), "error");
    EXPECT_EQ(reply.Header("error"), "This device is not registered for use with the Ferrolink");
}

TEST_F(FerrolinkPublish, SendImgAndCheckImg) {
    NewShop();
    const std::string from = Apps() + "shop/FromTerminal/";
    EXPECT_EQ(ErrorOf(DeviceCommand("CheckImg", {{"filename", "s.jpg"}})), "File does not exist.");
    EXPECT_EQ(DeviceCommand("SendImg", {{"filename", "s.jpg"}, {"data", "/9j/\r\n4A=="}}), kOk);
    EXPECT_EQ(ReadAll(from + "s.jpg"), "\xFF\xD8\xFF\xE0");
    EXPECT_EQ(DeviceCommand("CheckImg", {{"filename", "S.JPG"}}), kOk);
    // Replaced; empty data leaves an empty file.
    EXPECT_EQ(DeviceCommand("SendImg", {{"filename", "s.jpg"}, {"data", ""}}), kOk);
    EXPECT_EQ(ReadAll(from + "s.jpg"), "");
    const std::string log = server_.DeviceLog("dev1");
    EXPECT_NE(log.find("Download image s.jpg\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Saved to " + from + "s.jpg\r\n"), std::string::npos) << log;

    // A missing member fails before anything is written.
    EXPECT_EQ(ErrorOf(DeviceCommand("SendImg", {{"filename", "t.jpg"}})),
              "The request has no member \"data\"");
    EXPECT_FALSE(fs::exists(from + "t.jpg"));

    fs::remove_all(from);
    for (const char* cmd : {"SendImg", "CheckImg"})
        EXPECT_EQ(ErrorOf(DeviceCommand(cmd, {{"filename", "s.jpg"}, {"data", "AA"}})),
                  from + " does not exist.")
            << cmd;
}

// A body over 1 MiB waits in a file; the uploads read their "data" from
// there as they go, to the same bytes: Base64 decoded, text lines in ANSI.
TEST_F(FerrolinkPublish, LargeUploadsAreReadFromTheSpooledBody) {
    NewShop();
    std::string bytes;
    for (unsigned i = 0; bytes.size() < 1200 * 1024; ++i)
        bytes += static_cast<char>((i * 7919) >> 3);
    const std::string data = EncodeBase64Lines(bytes);
    ASSERT_GT(data.size(), 1536u * 1024);
    EXPECT_EQ(DeviceCommand("SendImg", {{"filename", "big.jpg"}, {"data", data}}), kOk);
    EXPECT_EQ(ReadAll(Apps() + "shop/FromTerminal/big.jpg"), bytes);
    EXPECT_EQ(Command("putimg", {{"folder", "shop"}, {"filename", "big.png"}, {"data", data}}),
              kOk);
    EXPECT_EQ(ReadAll(Apps() + "shop/Images/big.png"), bytes);

    // The body is ANSI text: \xE8 is c with caron; the escape is a CJK letter.
    std::string lines;
    std::string expected;
    for (int i = 0; lines.size() < 1536 * 1024; ++i) {
        lines += std::to_string(i) + ";\xE8\\u4e2d;x" + (i % 2 ? "\\r\\n" : "\\n");
        expected += std::to_string(i) + ";\xE8?;x\r\n";
    }
    EXPECT_EQ(server_
                  .Post(R"({"cmd":"putcsv","key":"pelux407","folder":"shop",)"
                        R"("filename":"big.csv","data":")" +
                        lines + R"("})")
                  .body,
              kOk);
    EXPECT_EQ(ReadAll(Apps() + "shop/ToTerminal/big.csv"), expected);
}

// Names that must never leave their folder, against every command that
// takes one. Nothing anywhere under the data folder may change.
TEST_F(FerrolinkPublish, HostileNamesAreRefused) {
    NewShop();
    fs::create_directories(server_.DataFolder() + "Apps/shop/ToTerminal/x");
    WriteFile(server_.DataFolder() + "x", "sentinel");
    WriteFile(Apps() + "x", "sentinel");
    WriteFile(Apps() + "shop/x", "sentinel");
    WriteFile(Apps() + "shop/ToTerminal/x.csv", "sentinel");
    // Registered once, so that the refusals below change no device row.
    Header("dl", {"fileName: x.csv"});
    DeviceCommand("CheckImg", {{"filename", "x"}});
    const auto before = Snapshot(server_.DataFolder());

    const std::vector<std::string> names = {
        "",
        ".",
        "..",
        "../x",
        "..\\x",
        "a/../../x",
        "/etc/passwd",
        "C:\\x",
        "C:x",
        "shop/x",
        "x\x01",
        std::string("x\0.csv", 6),
        "x\n.csv",
        std::string(300, 'a'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(JsonQuote(name));
        for (const char* cmd : {"new", "del", "initpublish", "putapp", "putimg", "putkeyboard",
                                "putsound", "putlbl", "putcsv"}) {
            SCOPED_TRACE(cmd);
            EXPECT_TRUE(StartsWith(
                ErrorOf(Command(cmd, {{"folder", name}, {"filename", "x.csv"}, {"data", "AA"}})),
                "Invalid folder: Refused name"));
            if (std::string_view(cmd).substr(0, 3) == "put") {
                EXPECT_TRUE(StartsWith(
                    ErrorOf(Command(cmd, {{"folder", "shop"}, {"filename", name}, {"data", "AA"}})),
                    "Invalid filename: Refused name"));
            }
        }
        for (const char* cmd : {"SendImg", "CheckImg"}) {
            SCOPED_TRACE(cmd);
            EXPECT_TRUE(
                StartsWith(ErrorOf(DeviceCommand(cmd, {{"filename", name}, {"data", "AA"}})),
                           "Invalid filename: Refused name"));
        }

        // Header values cannot carry line breaks or NUL.
        if (name.find_first_of(std::string("\n\0", 2)) != std::string::npos)
            continue;
        const struct {
            const char* cmd;
            std::vector<std::string> headers;
            const char* refused;
        } headerCases[] = {
            {"dl", {"fileName: " + name}, "Invalid header fileName"},
            {"get_file", {"filename: " + name}, "Invalid header filename"},
            {"img", {"filename: " + name}, "Invalid header filename"},
            {"img", {"filename: ok.jpg", "msg: " + name}, "Invalid header msg"},
        };
        for (const auto& c : headerCases) {
            // An empty msg means no sub-folder.
            if (c.headers.size() == 2 && name.empty())
                continue;
            SCOPED_TRACE(c.headers.back());
            const HttpReply reply = Header(c.cmd, c.headers, "image");
            if (reply.status == 400)
                continue; // the HTTP layer refused the header line itself
            EXPECT_TRUE(StartsWith(reply.Header("error").value_or(""), c.refused));
            EXPECT_EQ(reply.body, "");
        }
    }
    EXPECT_EQ(Snapshot(server_.DataFolder()), before);
}

} // namespace
} // namespace ferro
