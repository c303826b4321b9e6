// App, media and client program delivery through the real Ferrolink binary.
#include "appmodel/file/cipher_envelope.h"
#include "ferrolink_harness.h"
#include "server/http/json_reader.h"
#include "server/http/json_writer.h"
#include "shared/cipher/mime64.h"
#include "shared/platform/md5.h"
#include "shared/text/code_page.h"
#include "slow_reply_reader.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace ferro {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Ends every line, the last one too, with CR LF; {"a","b"} gives "a\r\nb\r\n".
std::string CrLfText(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The member names of a reply, in order.
Lines Names(const JsonValue& object) {
    Lines names;
    for (const JsonMember& m : object.members())
        names.push_back(m.name);
    return names;
}

// The text of the last line of the device log (without its time stamp).
std::string LastLogLine(const std::string& log) {
    // A log shorter than two characters has no line at all.
    if (log.size() < 2)
        return {};
    // The search starts at size-3 to skip the final CR LF, so it finds the CR LF that ends the
    // line before the last, or npos when there is one line only.
    const std::size_t start = log.rfind("\r\n", log.size() - 3);
    // 21 characters of time stamp are skipped after the line start: for a single-line log of 21
    // stamp characters followed by "Send app\r\n", text is 21 and the result is "Send app".
    const std::size_t text = (start == std::string::npos ? 0 : start + 2) + 21;
    // When the last line is too short to hold a stamp, the whole log is returned, which makes the
    // comparison fail visibly.
    return text <= log.size() - 2 ? log.substr(text, log.size() - 2 - text) : log;
}

// A reply that holds only an error.
std::string ErrorReply(const std::string& text) {
    // JSONString2Text supplies the quoted string form, so ErrorReply("No app files on the
    // server.") equals the literal {"error":"No app files on the server."} used in other tests.
    return "{\"error\":" + JSONString2Text(text) + "}";
}

// A device T1 whose app is the folder Apps/Stock.
class FerrolinkDelivery : public ::testing::Test {
protected:
    // Creating the device's Clients/T1 folder is what admits T1; the app folder is created up
    // front so every test can Put into it.
    FerrolinkDelivery() : app_(server_.AppsFolder() + "Stock/") {
        server_.AdmitDevice("T1");
        fs::create_directories(app_);
    }

    // Writes a file below the app folder (or below `base`), creating folders.
    std::string Put(const std::string& relative, const std::string& content,
                    const std::string& base = std::string()) {
        // Put returns the full path, which the rewrite test hands to RewriteFile.
        const std::string path = (base.empty() ? app_ : base) + relative;
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, content);
        return path;
    }
    // The expected checksum is always computed from the file as it is on disk now, so tests must
    // call it after writing the file.
    std::string Md5(const std::string& relative) { return GetFileMD5(app_ + relative); }

    // The raw reply body of a command of device T1 with the app Stock.
    std::string Raw(const std::string& cmd, const std::string& more = std::string(),
                    const std::string& client = "android", const std::string& ver = "2.1") {
        // `more` is added after the app member inside the JSON object and must therefore start
        // with a comma.
        return server_.Post(DeviceRequest(cmd, "T1", R"(,"app":"Stock")" + more, client, ver)).body;
    }
    JsonValue Send(const std::string& cmd, const std::string& more = std::string(),
                   const std::string& client = "android", const std::string& ver = "2.1") {
        const std::string body = Raw(cmd, more, client, ver);
        try {
            // A body that is not JSON records a non-fatal failure with the body and yields an
            // empty value, so later lookups in the test fail without a crash.
            return ParseJson(body);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << ": " << body;
            return JsonValue();
        }
    }
    // A device row with reload bits and without a name.
    void MarkForReload() {
        // The checkin comes first so that the UPDATE finds a row to change.
        Raw("checkin");
        // Status 3 sets both reload bits: a successful getapp leaves 2, a successful getclient
        // leaves 1. The UPDATE has no WHERE clause, so it changes every row.
        server_.Sql("UPDATE clients SET Status=3, ClientName=NULL");
    }
    // quote() prints a name as 'Client001' and a missing one as NULL; the tool separates columns
    // with | and ends rows with a newline.
    std::string Row() const { return server_.Sql("SELECT quote(ClientName), Status FROM clients"); }
    std::string DeviceLog() const { return server_.DeviceLog("T1"); }

    FerrolinkProcess server_;
    std::string app_;
};

const Lines kMainApp = {
    "global begin",    "http://srv:8060",    "global end",
    "app begin",       "DeleteImages=1",     "AppVersion=4.2",
    "app end",         "Printlabel begin",   "box.lbl|Print|x",
    "gone.lbl",        "Printlabel end",     "import begin",
    "both.csv|load|a", "tt.csv|load|b",      "none.csv|load|c",
    "|load|d",         "..\\..\\x.csv|load", "sub\\items.csv|load",
    "import end",
};

TEST_F(FerrolinkDelivery, GetappSendsEveryAppWithChecksumsAndMedia) {
    Put("b.kesxxx", CrLfText({"global begin", "app begin", "DeleteImages=0", "app end"}));
    // The main app file is written in upper case and after b.kesxxx, yet it still comes first in
    // "forms" and its DeleteImages=1 decides "delimgs".
    Put("APP.kesxxx", CrLfText(kMainApp));
    // Only two forms come back, so this .kesx file is not sent while .kesxxx files exist.
    Put("app.kesx", "ignored while a .kesxxx file exists");
    Put("both.csv", "from the app folder");
    Put("ToTerminal/both.csv", "from ToTerminal");
    Put("ToTerminal/tt.csv", "only in ToTerminal");
    Put("Labels/box.lbl", "label");
    Put("ToTerminal/Sub/items.csv", "in a sub-folder");
    Put("Images/logo.png", "logo");
    Put("Images/a.png", "a");
    Put("Sounds/beep.wav", "beep");
    fs::create_directories(app_ + "Keyboards");
    // x.csv sits in the apps folder, where ..\..\x.csv would lead from the ToTerminal folder
    // (Stock/ToTerminal/../../x.csv), so an empty checksum for that import shows the name was not
    // followed out of the app.
    Put("x.csv", "outside the app folder", server_.AppsFolder());
    // Status becomes 3 and the name NULL, so the row check after getapp shows what the reply
    // changed.
    MarkForReload();

    // The member order is checked as well: the forms and media lists come first, devicename and
    // error last.
    const JsonValue reply = Send("getapp");
    ASSERT_EQ(Names(reply), (Lines{"delimgs", "forms", "images", "videos", "sounds", "keyboards",
                                   "devicename", "error"}));
    EXPECT_EQ(reply.Find("delimgs")->text(), "1");
    const auto forms = reply.Find("forms")->elements();
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(Names(forms[0]), (Lines{"name", "data", "imports", "prints"}));
    EXPECT_EQ(forms[0].Find("name")->text(), "APP.kes");
    // The data is the file text unchanged. In the imports, both.csv takes its checksum from the
    // app folder copy, sub\items.csv is found as ToTerminal/Sub/items.csv despite the backslash
    // and the lower-case "sub", and "|load|d" gives an entry with no filename member.
    EXPECT_EQ(forms[0].Find("data")->text(), CrLfText(kMainApp));
    // Imports from the app folder first, then its ToTerminal folder; a name
    // that would leave the app folder is not looked up.
    EXPECT_EQ(forms[0].Find("imports")->ToJson(),
              R"([{"filename":"both.csv","checksum":")" + Md5("both.csv") +
                  R"("},{"filename":"tt.csv","checksum":")" + Md5("ToTerminal/tt.csv") +
                  R"("},{"filename":"none.csv","checksum":""},{"checksum":""},)"
                  R"({"filename":"..\\..\\x.csv","checksum":""},)"
                  R"({"filename":"sub\\items.csv","checksum":")" +
                  Md5("ToTerminal/Sub/items.csv") + R"("}])");
    EXPECT_EQ(forms[0].Find("prints")->ToJson(),
              R"([{"filename":"box.lbl","checksum":")" + Md5("Labels/box.lbl") +
                  R"("},{"filename":"gone.lbl","checksum":""}])");
    // The suffix "xx" is dropped from each app file's name: APP.kesxxx goes out as APP.kes and
    // b.kesxxx as b.kes.
    EXPECT_EQ(forms[1].Find("name")->text(), "b.kes");
    EXPECT_EQ(forms[1].Find("imports")->ToJson(), "[]");

    // Media lists are sorted by name (a.png before logo.png, though logo.png was written first),
    // and a missing Videos folder or an empty Keyboards folder both give "[]".
    EXPECT_EQ(reply.Find("images")->ToJson(),
              R"([{"filename":"a.png","checksum":")" + Md5("Images/a.png") +
                  R"("},{"filename":"logo.png","checksum":")" + Md5("Images/logo.png") + R"("}])");
    EXPECT_EQ(reply.Find("videos")->ToJson(), "[]");
    EXPECT_EQ(reply.Find("sounds")->ToJson(),
              R"([{"filename":"beep.wav","checksum":")" + Md5("Sounds/beep.wav") + R"("}])");
    EXPECT_EQ(reply.Find("keyboards")->ToJson(), "[]");
    // The device row had no name, so getapp assigns "Client001" and reports it.
    EXPECT_EQ(reply.Find("devicename")->text(), "Client001");
    EXPECT_EQ(reply.Find("error")->text(), "");
    EXPECT_EQ(LastLogLine(DeviceLog()), "Send app Stock");
    // The tail named the device and cleared the reload-app bit only.
    EXPECT_EQ(Row(), "'Client001'|2\n");

    // An edited media file gets its new checksum at once.
    Put("Images/logo.png", "new logo");
    // Only the checksum of the new content is searched for, so the test does not depend on where
    // logo.png stands in the list.
    EXPECT_NE(Send("getapp").Find("images")->ToJson().find(Md5("Images/logo.png")),
              std::string::npos);

    // checkver answers with the main app's AppVersion only and logs "Send app" without the app
    // name.
    EXPECT_EQ(Raw("checkver"), R"({"ver":"4.2","error":""})");
    EXPECT_EQ(LastLogLine(DeviceLog()), "Send app");
}

// The media lists and the app folder's entries are remembered between
// requests; every change of a media folder or of the app folder shows in the
// next reply, also when it comes within the same second and keeps the file's
// size.
TEST_F(FerrolinkDelivery, RepeatedGetappFollowsEveryChange) {
    // Each app file is the single line "global begin", just enough to be accepted.
    Put("app.kesxxx", "global begin\r\n");
    Put("Images/a.png", "a");
    Put("Images/b.png", "b");
    Put("Sounds/beep.wav", "beep");
    // Builds the expected media list for the named files in order; the checksums are read from
    // `folder`, so a renamed folder must be passed with its new letter case.
    const auto list = [&](const std::string& folder, const Lines& names) {
        std::string json = "[";
        for (const std::string& name : names)
            json += std::string(json.size() > 1 ? "," : "") + R"({"filename":")" + name +
                    R"(","checksum":")" + Md5(folder + name) + R"("})";
        return json + "]";
    };
    const std::string sounds = list("Sounds/", {"beep.wav"});
    // Each check compares the images, the unchanged sounds and the names of the forms, then asks
    // again without any change to see that a repeated getapp gives the same bytes.
    const auto check = [&](const std::string& imagesFolder, const Lines& images,
                           const Lines& apps) {
        const std::string body = Raw("getapp");
        const JsonValue reply = ParseJson(body);
        EXPECT_EQ(reply.Find("images")->ToJson(), list(imagesFolder, images));
        EXPECT_EQ(reply.Find("sounds")->ToJson(), sounds);
        Lines names;
        for (const JsonValue& form : reply.Find("forms")->elements())
            names.emplace_back(form.Find("name")->text());
        EXPECT_EQ(names, apps);
        EXPECT_EQ(Raw("getapp"), body); // nothing changed in between
    };
    check("Images/", {"a.png", "b.png"}, {"app.kes"});
    // The steps run in order and each builds on the state the previous ones left; `apps` defaults
    // to the single app.kes.
    const struct {
        const char* what;
        std::function<void()> change;
        std::string imagesFolder;
        Lines images;
        Lines apps = {"app.kes"};
    } steps[] = {
        {"changed, same size", [&] { Put("Images/a.png", "A"); }, "Images/", {"a.png", "b.png"}},
        {"added", [&] { Put("Images/c.png", "c"); }, "Images/", {"a.png", "b.png", "c.png"}},
        {"removed", [&] { fs::remove(app_ + "Images/b.png"); }, "Images/", {"a.png", "c.png"}},
        {"renamed",
         [&] { fs::rename(app_ + "Images/c.png", app_ + "Images/d.png"); },
         "Images/",
         {"a.png", "d.png"}},
        {"folder renamed to other letter case",
         [&] { fs::rename(app_ + "Images", app_ + "IMAGES"); },
         "IMAGES/",
         {"a.png", "d.png"}},
        {"folder removed", [&] { fs::remove_all(app_ + "IMAGES"); }, "Images/", {}},
        {"folder made again", [&] { Put("Images/e.png", "e"); }, "Images/", {"e.png"}},
        {"app file added",
         [&] { Put("b.kesxxx", "global begin\r\n"); },
         "Images/",
         {"e.png"},
         {"app.kes", "b.kes"}},
        {"app file removed",
         [&] { fs::remove(app_ + "app.kesxxx"); },
         "Images/",
         {"e.png"},
         {"b.kes"}},
        {"app folder moved away and made anew",
         [&] {
             // The old folder keeps its files under Stock.old; Put makes Stock again with
             // create_directories, and the sounds are written anew so the expected sounds list
             // still holds.
             fs::rename(app_, server_.AppsFolder() + "Stock.old");
             Put("b.kesxxx", "global begin\r\n");
             Put("Images/z.png", "z");
             Put("Sounds/beep.wav", "beep");
         },
         "Images/",
         {"z.png"},
         {"b.kes"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        check(step.imagesFolder, step.images, step.apps);
    }
    // With the last app file gone the reply is the error alone, not an empty forms list.
    fs::remove(app_ + "b.kesxxx");
    EXPECT_EQ(Raw("getapp"), ErrorReply("No app files on the server."));
}

// iOS terminals get kind-3 escaping of the app text; others kind 2.
TEST_F(FerrolinkDelivery, AppTextEscapingFollowsThePlatform) {
    // The text holds a tab and a slash: both platforms escape the slash as \/, but only iOS turns
    // the tab into \t while android gets the raw tab byte.
    Put("app.kesxxx", "global begin\r\na\tb/c\r\n");
    const struct {
        const char* client;
        const char* data;
    } cases[] = {
        {"android", "\"data\":\"global begin\\r\\na\tb\\/c\\r\\n\""},
        {"IOS", "\"data\":\"global begin\\r\\na\\tb\\/c\\r\\n\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        // The client name is sent as "IOS" in upper case.
        const std::string body = Raw("getapp", "", c.client);
        EXPECT_NE(body.find(c.data), std::string::npos) << body;
    }
}

TEST_F(FerrolinkDelivery, EnvelopedAppsAreSentDeciphered) {
    const CodePage page;
    const Lines app = {"global begin", "app begin", "AppVersion=5", "DeleteImages=1", "app end"};
    // The envelope is built with a default CodePage and followed by a CR LF; the app inside sets
    // both AppVersion and DeleteImages.
    Put("app.kesxxx", EncloseInEnvelope(CrLfText(app), page) + "\r\n");
    const JsonValue reply = Send("getapp");
    EXPECT_EQ(reply.Find("forms")->elements().at(0).Find("data")->text(), CrLfText(app));
    // delimgs and the checkver version are read from the deciphered text, not from the envelope.
    EXPECT_EQ(reply.Find("delimgs")->text(), "1");
    EXPECT_EQ(Raw("checkver"), R"({"ver":"5","error":""})");

    // A later app that deciphers to neither form: delimgs, then the error;
    // the tail does not run.
    MarkForReload();
    // Both app.kesxxx and z.kesxxx now exist; the valid main app still yields "delimgs" before the
    // later file's error ends the reply.
    Put("z.kesxxx", EncloseInEnvelope("not an app\r\n", page));
    EXPECT_EQ(Raw("getapp"), R"({"delimgs":"1","error":"Invalid file format."})");
    // The device row stays as MarkForReload left it: no name is assigned and no reload bit is
    // cleared.
    EXPECT_EQ(Row(), "NULL|3\n");
    EXPECT_EQ(LastLogLine(DeviceLog()), "Error: Invalid file format.");

    // The main app itself.
    Put("app.kesxxx", EncloseInEnvelope("nothing\r\n", page));
    // When the main app itself fails, nothing else is sent; even "delimgs" is missing.
    EXPECT_EQ(Raw("getapp"), R"({"error":"Invalid file format."})");
    EXPECT_EQ(Raw("checkver"), R"({"error":"Invalid file format."})");
    EXPECT_EQ(Row(), "NULL|3\n");
}

TEST_F(FerrolinkDelivery, KesxFilesOnlyWhenNoKesxxxFileExists) {
    // With no app files the reload bits and the missing name stay, as the row check shows.
    MarkForReload();
    EXPECT_EQ(Raw("getapp"), R"({"error":"No app files on the server."})");
    EXPECT_EQ(Raw("checkver"), R"({"error":"No app files on the server."})");
    EXPECT_EQ(Row(), "NULL|3\n");

    // Only a .kesx file exists now; the reply names it App.kes, keeping its letter case.
    Put("App.kesx", CrLfText({"global begin", "app begin", "AppVersion=1", "app end"}));
    const JsonValue reply = Send("getapp");
    EXPECT_EQ(reply.Find("forms")->elements().at(0).Find("name")->text(), "App.kes");
    // The app has no DeleteImages line, which gives "0".
    EXPECT_EQ(reply.Find("delimgs")->text(), "0");
    // The fall-back app counts as a full delivery: the device gets its name and loses the
    // reload-app bit.
    EXPECT_EQ(Row(), "'Client001'|2\n");
    // "checkver" never falls back.
    EXPECT_EQ(Raw("checkver"), R"({"error":"No app files on the server."})");
}

// A design-tool app goes out as sectioned text; a property the app model
// cannot apply is skipped and noted in the device log; a class it does not
// know fails the command.
TEST_F(FerrolinkDelivery, FormTextAppsAreConverted) {
    // Shade is not a property the conversion applies, so it lands in the device log; the Labels
    // item names box.lbl, which is not on the server.
    const Lines formText = {
        "object TKestrumFile",
        "  DeleteImages = True",
        "  AppVersion = '7'",
        "  Shade = 3",
        "  ToTerminalDatabases = <",
        "    item",
        "      FileName = 'items.csv'",
        "    end>",
        "  Variables = <",
        "    item",
        "      VariableName = 'Count'",
        "      Value = '0'",
        "    end>",
        "  Labels = <",
        "    item",
        "      FileName = 'box.lbl'",
        "    end>",
        "end",
    };
    Put("app.kesxxx", CrLfText(formText));
    // The import is looked up in ToTerminal, as for sectioned apps.
    Put("ToTerminal/items.csv", "1;2\r\n");
    const JsonValue reply = Send("getapp");
    EXPECT_EQ(reply.Find("error")->text(), "");
    EXPECT_EQ(reply.Find("delimgs")->text(), "1");
    const JsonValue& form = reply.Find("forms")->elements().at(0);
    const std::string data(form.Find("data")->text());
    EXPECT_EQ(data.rfind("global begin\r\n", 0), 0u) << data;
    // The quoted value '7' becomes AppVersion=7 without quotes, and the variable Count appears at
    // the start of a line of its own.
    EXPECT_NE(data.find("\r\nAppVersion=7\r\n"), std::string::npos);
    EXPECT_NE(data.find("\r\nCount"), std::string::npos) << data;
    EXPECT_EQ(form.Find("imports")->ToJson(),
              R"([{"filename":"items.csv","checksum":")" + Md5("ToTerminal/items.csv") + R"("}])");
    // A label missing from Labels/ still appears, with an empty checksum.
    EXPECT_EQ(form.Find("prints")->ToJson(), R"([{"filename":"box.lbl","checksum":""}])");
    const std::string log = DeviceLog();
    EXPECT_NE(log.find("app.kesxxx: Line 4: "), std::string::npos) << log;
    EXPECT_NE(log.find("Shade"), std::string::npos) << log;
    // "checkver" converts nothing: form-file text has no section app.
    EXPECT_EQ(Raw("checkver"), R"({"error":""})");

    // With FilePassword set the converted app goes out in the envelope,
    // without readable sections.
    Lines secret = formText;
    // The password line goes right after the object line, so every other property stays in place.
    secret.insert(secret.begin() + 1, "  FilePassword = 'pw'");
    Put("app.kesxxx", CrLfText(secret));
    const JsonValue enveloped = Send("getapp");
    // With the envelope, delimgs is "0" and the imports list is empty even though the app sets
    // DeleteImages and ToTerminalDatabases.
    EXPECT_EQ(enveloped.Find("delimgs")->text(), "0");
    const JsonValue& sealed = enveloped.Find("forms")->elements().at(0);
    EXPECT_EQ(sealed.Find("data")->text().rfind("EncKes", 0), 0u);
    EXPECT_EQ(sealed.Find("imports")->ToJson(), "[]");

    MarkForReload();
    // A second app file with an unknown class; the main app still converts, so its "delimgs" comes
    // before the error.
    Put("other.kesxxx", CrLfText({"object TKestrumFile", "  object X: TFuture", "  end", "end"}));
    const JsonValue failed = Send("getapp");
    // The reply stops at the error: no forms, media or devicename are sent.
    EXPECT_EQ(Names(failed), (Lines{"delimgs", "error"}));
    EXPECT_NE(failed.Find("error")->text().find("Class TFuture not found"), std::string::npos)
        << failed.Find("error")->text();
    EXPECT_EQ(Row(), "NULL|3\n");
}

// A text value with a line break of any kind (a label with CR LF, an
// expression with a lone LF, cases with a lone CR) reaches the terminal on
// its action's one line: the Action section holds the lines its count says.
TEST_F(FerrolinkDelivery, LineBreaksInAppTextsStayOnTheirLine) {
    // The label text has CR LF, the expression a lone LF and the cases a lone CR, each written in
    // the #13/#10 form of the form text.
    Put("app.kesxxx", CrLfText({
                          "object TKestrumFile",
                          "  object TActionsContainer",
                          "    object L1: TActionText",
                          "      ActionName = 'Head'",
                          "      ActionId = 'Label 1'",
                          "      Text = 'Count'#13#10'now'",
                          "    end",
                          "    object M1: TActionCompare",
                          "      ActionName = 'Cmp'",
                          "      ActionId = 'Comparison 1'",
                          "      CompareType = ctSwitch",
                          "      IsExpression = True",
                          "      Expression = 'a'#10'b'",
                          "      Cases = '1'#13'2'",
                          "      GoToTrue = 'Head'",
                          "    end",
                          "    object L2: TActionText",
                          "      ActionName = 'Tail'",
                          "      ActionId = 'Label 2'",
                          "    end",
                          "  end",
                          "end",
                      }));
    const JsonValue reply = Send("getapp");
    EXPECT_EQ(reply.Find("error")->text(), "");
    const std::string data(reply.Find("forms")->elements().at(0).Find("data")->text());
    // Every CR is the start of a CR LF and every LF its end.
    for (std::size_t i = 0; i < data.size(); ++i) {
        // A CR must be followed by LF and an LF preceded by CR, so no lone break from the texts
        // survives into the data.
        if (data[i] == '\r') {
            EXPECT_EQ(data.substr(i, 2), "\r\n") << i << ": " << data;
        }
        if (data[i] == '\n') {
            EXPECT_EQ(data.substr(i - 1, 2), "\r\n") << i << ": " << data;
        }
    }
    Lines lines;
    // Splits the data at CR LF; a tail without a final CR LF would be dropped, but each line of
    // the data ends with one.
    for (std::size_t at = 0, next; (next = data.find("\r\n", at)) != std::string::npos;
         at = next + 2)
        lines.push_back(data.substr(at, next - at));
    // If "Action begin" is missing, `begin` is lines.end() and the search for "Action end" fails
    // too, which the ASSERT below catches.
    const auto begin = std::find(lines.begin(), lines.end(), "Action begin");
    const auto end = std::find(begin, lines.end(), "Action end");
    ASSERT_NE(end, lines.end()) << data;
    const Lines actions(begin + 1, end);
    // Two lines before the actions (the second, checked below, holds the count 3) plus one line
    // per action.
    ASSERT_EQ(actions.size(), 2u + 3u) << data;
    // The count must equal the number of action lines that follow, which is why any break left
    // inside a value would show here.
    EXPECT_EQ(actions[1], "3");
    EXPECT_NE(actions[2].find("|$0018Count now|"), std::string::npos) << actions[2];
    EXPECT_NE(actions[3].find("|$0168a b|$0055Head|"), std::string::npos) << actions[3];
    EXPECT_NE(actions[3].find("|$02661 2|"), std::string::npos) << actions[3];
    // The third action has no text values and starts its line with its name and id.
    EXPECT_EQ(actions[4].rfind("Tail|Label 2|", 0), 0u) << actions[4];
}

// Conversions of several requests at once share the server's class list
// and nothing else: every reply is the same.
TEST_F(FerrolinkDelivery, ConcurrentConversionsAgree) {
    Put("app.kesxxx", CrLfText({"object TKestrumFile", "  AppVersion = '3'", "  Labels = <",
                                "    item", "      FileName = 'a.lbl'", "    end>", "end"}));
    Put("Images/a.png", "a");
    // The first reply is taken alone, before any concurrent request, and is the reference every
    // later reply must match byte for byte.
    const std::string first = Raw("getapp");
    ASSERT_NE(first.find("AppVersion=3"), std::string::npos) << first;
    // Each thread writes only its own slot, so the vector needs no lock; it is read only after
    // every join.
    std::vector<std::string> replies(8);
    std::vector<std::thread> threads;
    const std::string request = DeviceRequest("getapp", "T1", R"(,"app":"Stock")");
    for (std::size_t i = 0; i < replies.size(); ++i)
        threads.emplace_back([&, i] {
            try {
                replies[i] =
                    SendRaw(server_.port(), PostRequest(request), std::chrono::seconds(60)).body;
            } catch (const std::exception& e) {
                // A failed request stores the exception text in place of a reply, so the
                // comparison below reports it instead of the thread ending the process.
                replies[i] = e.what();
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& reply : replies)
        EXPECT_EQ(reply, first);
}

TEST_F(FerrolinkDelivery, MediaFilesAreSentInBase64) {
    // 100 bytes of i*7 cover values above 0x7F and control bytes, so the Base64 must carry
    // arbitrary binary data.
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += static_cast<char>(i * 7);
    Put("Images/logo.png", bytes);
    Put("Images/Sub/deep.png", "deep");
    Put("Labels/box.lbl", "label text");
    Put("keyboards/k.kbd", "keys");
    Put("SOUNDS/beep.wav", "beep");
    const struct {
        const char* cmd;
        const char* filename; // as JSON text
        std::string file;     // below the app folder
        const char* replyName;
    } cases[] = {
        {"getimg", "logo.png", "Images/logo.png", "logo.png"},
        {"getimg", "LOGO.PNG", "Images/logo.png", "LOGO.PNG"},
        {"getimg", "sub\\\\deep.png", "Images/Sub/deep.png", "deep.png"},
        {"getimg", "sub/deep.png", "Images/Sub/deep.png", "deep.png"},
        {"getfile", "box.lbl", "Labels/box.lbl", "box.lbl"},
        {"getlbl", "box.lbl", "Labels/box.lbl", "box.lbl"},
        {"getkeyboard", "k.kbd", "keyboards/k.kbd", "k.kbd"},
        {"getsound", "beep.wav", "SOUNDS/beep.wav", "beep.wav"},
    };
    // The cases show that the letter case of the file name and of the folder (SOUNDS, keyboards)
    // does not matter, that sub-folder paths work with / and with \\, and that the reply gives the
    // bare file name, echoing the letter case of the request.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.filename);
        // The filename is pasted into the JSON as it is, so "sub\\\\deep.png" in C++ is
        // sub\\deep.png in JSON and sub\deep.png once decoded.
        const std::string more = std::string(R"(,"filename":")") + c.filename + "\"";
        EXPECT_EQ(Raw(c.cmd, more), "{\"data\":\"" + EncodeBase64Lines(ReadAll(app_ + c.file)) +
                                        "\",\"filename\":\"" + c.replyName + "\",\"error\":\"\"}");
        // Every one of these commands logs "Send image" followed by the decoded name from the
        // request.
        EXPECT_EQ(LastLogLine(DeviceLog()),
                  std::string("Send image ") + (c.filename == std::string("sub\\\\deep.png")
                                                    ? "sub\\deep.png"
                                                    : c.filename));
    }

    // iOS: the line breaks travel as escape sequences, the last one too.
    const std::string lines = EncodeBase64Lines(bytes);
    // 100 bytes give 136 Base64 characters, split into a 76-character line and a 60-character
    // line, each followed by CR LF: 76 + 2 + 60 + 2 = 140.
    ASSERT_EQ(lines.size(), 76u + 2 + 60 + 2);
    // lines.substr(78, 60) skips the first line's 76 characters and its CR LF; each CR LF becomes
    // the four characters \r\n in the iOS reply.
    EXPECT_EQ(Raw("getimg", R"(,"filename":"logo.png")", "iOS"),
              "{\"data\":\"" + lines.substr(0, 76) + "\\r\\n" + lines.substr(78, 60) +
                  "\\r\\n\",\"filename\":\"logo.png\",\"error\":\"\"}");

    // A missing file is named in the error without its folder.
    EXPECT_EQ(Raw("getsound", R"(,"filename":"none.wav")"),
              R"({"error":"none.wav is not on the server."})");
    EXPECT_EQ(Raw("getimg", ""), R"({"error":"The request has no member \"filename\""})");
}

// A 12 MB image taken by a slow reader while it is rewritten with the same
// length (over the old bytes, or truncated and written again), in Base64
// ("getimg") and as it is (the header download): the reply arrives whole
// only as the old image; otherwise it is cut short (the connection closes
// before the body is as long as announced).
TEST_F(FerrolinkDelivery, AnImageRewrittenWhileItIsSentIsNeverMixed) {
    // Adding `version` to every byte makes versions 0 and 1 differ at each position, and the
    // i/4096 term makes every 4096-byte block differ from its neighbours, so bytes taken from a
    // wrong offset do not match either.
    const auto image = [](int version) {
        // 12 << 20 is 12582912 bytes, far more than the 200000 bytes read before the rewrite.
        std::string bytes(12 << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7 + i / 4096 + version);
        return bytes;
    };
    const std::string before = image(0);
    const std::string after = image(1);
    // The checkin comes first, before any request for the image.
    Raw("checkin");
    const std::string getimg =
        PostRequest(DeviceRequest("getimg", "T1", R"(,"app":"Stock","filename":"big.png")"));
    // The download sends its fields as header lines with an empty body, unlike the JSON commands.
    const std::string download = PostRequest("", {"cmd: get_file", "appid: T1", "client: android",
                                                  "ver: 2.1", "app: Stock", "filename: big.png"});
    for (const bool base64 : {true, false}) {
        for (const bool inPlace : {true, false}) {
            SCOPED_TRACE(std::string(base64 ? "getimg, " : "get_file, ") +
                         (inPlace ? "written over in place" : "truncated and written"));
            // getimg reads below Images/ while the download takes the file from the app folder
            // itself.
            const std::string path = Put(base64 ? "Images/big.png" : "big.png", before);
            SlowReplyReader reader(server_.port(), base64 ? getimg : download);
            // The first 200000 bytes arrive before the rewrite, so the file is changed while the
            // reply is still being sent.
            ASSERT_TRUE(reader.ReadUpTo(200000));
            RewriteFile(path, after, inPlace);
            reader.ReadRest();
            // A cut reply must show a closed connection and an announced Content-Length, so the
            // reader can tell it fell short of that length.
            if (!reader.Whole()) {
                EXPECT_TRUE(reader.Closed());
                EXPECT_TRUE(reader.ContentLength().has_value());
            } else if (base64) {
                EXPECT_TRUE(reader.Body() == "{\"data\":\"" + EncodeBase64Lines(before) +
                                                 "\",\"filename\":\"big.png\",\"error\":\"\"}")
                    << "neither the old image nor the new one";
            } else {
                EXPECT_TRUE(reader.Body() == before) << "neither the old image nor the new one";
            }
        }
    }
    // The image as it is now is sent whole.
    EXPECT_TRUE(server_.Send(download).body == after);
}

TEST_F(FerrolinkDelivery, ClientProgramForThePlatform) {
    // Client builds are kept per platform in folders named after the client value.
    const std::string store = server_.DataFolder() + "KestrumClients/";
    // The build content is arbitrary bytes; only its Base64 form in the reply is checked.
    const std::string build = "MZ build bytes";
    Put("Android/KestrumClient.exe", build, store);
    Put("Android/ver.ini", "[Client]\r\nVer=2.0.9\r\n", store);
    MarkForReload();

    EXPECT_EQ(Raw("getclient"), "{\"data\":\"" + EncodeBase64Lines(build) + "\",\"error\":\"\"}");
    EXPECT_EQ(LastLogLine(DeviceLog()), "Send new Kestrum client");
    // getclient assigned no name and cleared the bit worth 2, leaving 1 of the 3 set by
    // MarkForReload.
    EXPECT_EQ(Row(), "NULL|1\n");

    // Without a build for the platform the reload-client bit stays.
    server_.Sql("UPDATE clients SET Status=3");
    // The error names the full path built from the client value "win".
    EXPECT_EQ(Raw("getclient", "", "win"),
              ErrorReply(store + "win/KestrumClient.exe is not on the server."));
    EXPECT_EQ(Row(), "NULL|3\n");

    // "clientver" sends the build to terminals older than the stored one.
    const std::string sent = "{\"data\":\"" + EncodeBase64Lines(build) + "\",\"error\":\"\"}";
    const std::string empty = R"({"data":"","error":""})";
    const struct {
        const char* client;
        const char* ver;
        std::string reply;
    } cases[] = {
        {"android", "2.0.0", sent},
        {"ANDROID", "2.0.8.99", sent},
        {"android", "2.0.9", empty},
        {"android", "2.1.0", empty},
        {"android", "4.x.x", R"({"error":"'x' is not a valid integer value"})"},
        // Without ver.ini the stored version is 1.0.0, and without a build
        // the file error answers.
        {"win", "1.0.0", empty},
        {"win", "1.0.0.1", empty},
        {"win", "0.9",
         ErrorReply("Cannot open file \"" + store +
                    "win/KestrumClient.exe\": No such file or directory")},
    };
    // Logged before any test, also when nothing is sent.
    const auto logged = [&] {
        // Counts the lines of the device log ending in ": Send kestrum client".
        const std::string log = DeviceLog();
        std::size_t count = 0;
        for (std::size_t at = log.find(": Send kestrum client\r\n"); at != std::string::npos;
             at = log.find(": Send kestrum client\r\n", at + 1))
            ++count;
        return count;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.client) + " " + c.ver);
        // Every clientver must add exactly one such line, whether it sends the build, sends
        // nothing or fails.
        const std::size_t before = logged();
        EXPECT_EQ(Raw("clientver", "", c.client, c.ver), c.reply);
        EXPECT_EQ(logged(), before + 1);
    }
    // clientver clears no reload bit, unlike getclient.
    EXPECT_EQ(Row(), "NULL|3\n");
}

// Names from the request never leave their folder: every name member of
// these commands gets the same refusal.
TEST_F(FerrolinkDelivery, HostileNamesAreRefused) {
    // ok.png lets a valid name succeed, so each refusal below comes from the name check, not from
    // a missing file.
    Put("Images/ok.png", "ok");
    // secret.png sits in the app folder just above Images, where ..\secret.png and ../secret.png
    // would lead.
    Put("secret.png", "not media");
    // This file sits where a client name of "." or ".." would lead.
    Put("KestrumClient.exe", "not a platform folder", server_.DataFolder());
    const char* names[] = {
        "..\\\\secret.png",
        "../secret.png",
        "sub/../../secret.png",
        "\\/etc\\/passwd",
        "C:secret.png",
        "a\\u0001b",
        "",
        "..",
        ".",
    };
    const char* fileCommands[] = {"getimg", "getfile", "getlbl", "getkeyboard", "getsound"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        for (const char* cmd : fileCommands) {
            // Each file command must answer with the same refusal prefix for each name.
            const std::string reply = Raw(cmd, std::string(R"(,"filename":")") + name + "\"");
            EXPECT_EQ(reply.rfind(R"({"error":"Invalid filename: Refused name )", 0), 0u)
                << cmd << ": " << reply;
        }
        for (const char* cmd : {"getclient", "clientver"}) {
            // The name goes in as the client value, which names the platform folder for both
            // commands.
            const std::string reply = Raw(cmd, "", name);
            EXPECT_EQ(reply.rfind(R"({"error":"Invalid client: Refused name )", 0), 0u)
                << cmd << ": " << reply;
        }
    }
}

} // namespace
} // namespace ferro
