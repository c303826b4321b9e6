// The terminal protocol through the real Ferrolink binary.
#include "ferrolink_harness.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

namespace ferro {
namespace {

// A fresh server per test, so that each test sees only its own log lines.
class FerrolinkProtocol : public ::testing::Test {
protected:
    FerrolinkProcess& server() { return server_; }
    FerrolinkProcess server_;
};

TEST_F(FerrolinkProtocol, PingIsAnsweredByteForByte) {
    const HttpReply reply = server().Post(R"({"cmd":"ping"})");
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body, R"({"ok":"1","error":""})");
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(server().RequestLog(), "");
}

// The reply text of body commands that are answered without the register.
TEST_F(FerrolinkProtocol, BodyCommandReplies) {
    const struct {
        const char* body;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"Ping"})", R"({"error":"Unknown command Ping"})"},
        {R"({"cmd":"cmd"})", R"({"error":""})"},
        {R"({"cmd":"history"})", R"({"error":""})"},
        {R"({"cmd":"putdoc"})", R"({"error":""})"},
        {R"({"cmd":"putkesx"})", R"({"error":""})"},
        {R"({"cmd":"webbk"})", R"({"error":""})"},
        // The first of two equal members counts.
        {R"({"cmd":"ping","cmd":"nope"})", R"({"ok":"1","error":""})"},
        // Registration comes first.
        {R"({"cmd":"dbFile","appid":"T1"})", R"({"error":"The request has no member \"client\""})"},
        {"[1,2]", R"({"error":"Cannot parse json: the request is not a JSON object"})"},
        // Slashes of the error text are escaped, as in every `error`.
        {R"({"cmd":"a/b"})", R"({"error":"Unknown command a\/b"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(server().Post(c.body).body, c.reply);
    }
}

TEST_F(FerrolinkProtocol, BodyWithoutCmdGetsEmptyReplyAndNoLogLine) {
    const HttpReply reply = server().Post(R"({"appid":"T1"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_FALSE(reply.Header("Content-Type"));
    EXPECT_EQ(server().RequestLog(), "");
}

TEST_F(FerrolinkProtocol, InvalidJsonIsAnsweredAndLogged) {
    const HttpReply reply = server().Post(R"({"cmd":"ping")");
    EXPECT_EQ(reply.body, R"({"error":"Cannot parse json"})");
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8");
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: Error Cannot parse json\r\n)");
    EXPECT_TRUE(std::regex_match(server().RequestLog(), line)) << server().RequestLog();
}

// The body is decoded by its byte-order mark, else as windows-1250; the
// unknown-command error shows what arrived.
TEST_F(FerrolinkProtocol, BodyDecoding) {
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        std::string word;    // sent
        std::string arrived; // as UTF-8
    } cases[] = {
        // UTF-8 e-acute without a mark: two windows-1250 characters.
        {"\xC3\xA9", "\xC4\x82\xC2\xA9"},
        // With the mark: the one character.
        {bom + "\xC3\xA9", "\xC3\xA9"},
        // The windows-1250 byte of L-acute.
        {"\xC5", "\xC4\xB9"},
        // A-ring in UTF-8 (Latin-1 reading of that byte) becomes L-acute.
        {bom + "\xC3\x85", "\xC4\xB9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arrived);
        std::string body = R"({"cmd":")" + c.word + R"("})";
        if (c.word.rfind(bom, 0) == 0)
            body = bom + R"({"cmd":")" + c.word.substr(3) + R"("})";
        EXPECT_EQ(server().Post(body).body, R"({"error":"Unknown command )" + c.arrived + R"("})");
    }
}

TEST_F(FerrolinkProtocol, FormPostTakesTheFormText) {
    const std::string body = R"({"cmd":"ping"})";
    const HttpReply reply = server().Send(
        "POST /x?y=1 HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(reply.body, R"({"ok":"1","error":""})");
}

TEST_F(FerrolinkProtocol, HeaderCommands) {
    const std::string kNoAppId = "Invalid appid: Refused name \"\": the name is empty";
    const struct {
        std::string header;
        std::optional<std::string> status;
        std::optional<std::string> error;
    } cases[] = {
        {"cmd: db", "ok", std::nullopt},
        {"cmd: nosuch", "error", "Unknown command nosuch"},
        // Without a blank after the colon the value stays whole.
        {"cmd:nosuch", "error", "Unknown command nosuch"},
        // The file commands register the device first: no appid, no device.
        {"cmd: dl", "error", kNoAppId},
        {"cmd: img", "error", kNoAppId},
        {"cmd: get_file", "error", kNoAppId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const HttpReply reply = server().Post("", {c.header});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.Header("status"), c.status);
        EXPECT_EQ(reply.Header("error"), c.error);
        EXPECT_FALSE(reply.Header("Content-Type"));
    }
    // Header commands never log.
    EXPECT_EQ(server().RequestLog(), "");
}

TEST_F(FerrolinkProtocol, EmptyOrOtherCaseCmdHeaderMeansBodyCommand) {
    for (const char* header : {"cmd: ", "cmd:", "Cmd: db"}) {
        SCOPED_TRACE(header);
        const HttpReply reply = server().Post(R"({"cmd":"ping"})", {header});
        EXPECT_EQ(reply.body, R"({"ok":"1","error":""})");
        EXPECT_FALSE(reply.Header("status"));
    }
}

TEST_F(FerrolinkProtocol, CommandErrorIsLoggedWithColon) {
    server().Post(R"({"cmd":"Ping"})");
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: Error: Unknown command Ping\r\n)");
    EXPECT_TRUE(std::regex_match(server().RequestLog(), line)) << server().RequestLog();
}

// Each test gets a server of its own here: settings and folders differ.
TEST(FerrolinkLogin, KeyCheckAndFolderListing) {
    FerrolinkProcess::Options options;
    options.settings = {"Password=Right Key"};
    FerrolinkProcess server(options);
    const std::string apps = server.DataFolder() + "Apps/";

    // No Apps folder yet: an empty listing.
    EXPECT_EQ(server.Post(R"({"cmd":"login","key":"Right Key"})").body,
              R"({"apps":[],"error":""})");

    for (const char* folder : {"Beta", "alpha", ".hidden", "Beta/Inner"})
        std::filesystem::create_directories(apps + folder);
    WriteFile(apps + "file.txt", "x");
    const struct {
        const char* body;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"login","key":"Right Key"})",
         R"({"apps":[{"name":"Beta"},{"name":"alpha"}],"error":""})"},
        {R"({"cmd":"list","key":"Right Key"})",
         R"({"folders":[{"name":"Beta"},{"name":"alpha"}],"error":""})"},
        {R"({"cmd":"login","key":"right key"})",
         R"({"error":"Activation key does not match Ferrolink password."})"},
        {R"({"cmd":"list","key":"Right Key "})",
         R"({"error":"Activation key does not match Ferrolink password."})"},
        {R"({"cmd":"list"})", R"({"error":"The request has no member \"key\""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(server.Post(c.body).body, c.reply);
    }
    const std::string log = server.RequestLog();
    EXPECT_NE(log.find("Error: Activation key does not match Ferrolink password."),
              std::string::npos);
    EXPECT_EQ(log.find("ight"), std::string::npos) << log; // no key, right or wrong
}

TEST(FerrolinkLogin, ListTakesAppsFolderSettingAndDefaultPassword) {
    TempDir elsewhere;
    std::filesystem::create_directories(elsewhere.path() + "/Shop");
    FerrolinkProcess::Options options;
    options.settings = {"AppsFolder=" + elsewhere.path() + "/"};
    FerrolinkProcess server(options);
    EXPECT_EQ(server.Post(R"({"cmd":"list","key":"pelux407"})").body,
              R"({"folders":[{"name":"Shop"}],"error":""})");
    EXPECT_EQ(server.Post(R"({"cmd":"login","key":"pelux407"})").body,
              R"({"apps":[{"name":"Shop"}],"error":""})");
}

} // namespace
} // namespace ferro
