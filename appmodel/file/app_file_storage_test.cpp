/*
 * Tests loading and saving of app files end to end in a temporary folder. They cover every file
 * form with and without the password envelope, byte-order marks and line ends, and rejection of
 * text that is no app. They also cover numbered history copies and the older form's converter, run
 * as a shell script. Fill builds a small app, and Text renders an app as sectioned lines without
 * its password; comparing those lines checks that saved and loaded content match.
 */
#include "appmodel/actions/screen_actions.h"
#include "appmodel/file/app_file_storage.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/file/sectioned_text_writer.h"
#include "appmodel/triggers/simple_triggers.h"
#include "shared/platform/md5.h"
#include "shared/text/string_utils.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A stand-in for the converter of the older form: X.kes holds the line
// "KES" and then the sectioned text of X.kesxxx.
constexpr const char* kFakeConverter = R"(#!/bin/sh
case "$1" in
  *.kesxxx) { printf 'KES\r\n'; cat "$1"; } > "${1%.kesxxx}.kes" ;;
  *.kes) tail -n +2 "$1" > "${1%.kes}.kesxxx" ;;
esac
)";

// Each test gets a new TempDir, so the app files and the history folder start absent; Path joins a
// name onto it.
class AppFileStorage : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir.path() + "/" + name; }
    // The body is written and made executable with mode 0755, so the storage code can run it as a
    // converter.
    std::string Script(const std::string& name, const std::string& body) {
        std::string path = Path(name);
        WriteFile(path, body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // A small app with something in most parts, a text outside ASCII
    // included.
    static void Fill(TKestrumFile& file) {
        file.Ferrolink = "http://server:8060";
        file.AppVersion = "7";
        TVariable& v = file.Variables.Add();
        v.VariableName = "Größe";
        v.Value = "10";
        auto screen = std::make_unique<TActionScreen>();
        screen->SetActionName("Start");
        screen->ActionId = "Newscreen 1";
        file.AddAction(std::move(screen));
        auto timer = std::make_unique<TTriggerTimer>();
        timer->TriggerName = "Tick";
        timer->GotoAction = "Start";
        file.AddTrigger(std::move(timer));
    }
    // The password is cleared only for this call and then put back, so the lines compare the app
    // itself whether or not its file is enveloped.
    static Lines Text(TKestrumFile& file, const char* format) {
        Lines lines;
        std::string password = file.FilePassword;
        file.FilePassword.clear();
        file.SaveToStrings(lines, format, false);
        file.FilePassword = password;
        return lines;
    }
    // The names are sorted so the expectations do not depend on directory order.
    Lines HistoryNames(const std::string& folder = "history") const {
        Lines names;
        for (const auto& e : fs::directory_iterator(Path(folder)))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
};

// Every extension, in mixed letter case, is saved with and without a password and then loaded
// back.
TEST_F(AppFileStorage, SavedFilesLoadBackInEveryForm) {
    const std::string converter = Script("convert", kFakeConverter);
    // formText marks the forms whose saved text is form-file text: .kesx and an unknown extension
    // such as .txt. The .kesxxx and .kes files hold sectioned text.
    struct Case {
        const char* name;
        bool envelope;
        bool formText;
    } cases[] = {
        {"a.kesx", false, true},   {"b.kesx", true, true},  {"c.kesxxx", false, false},
        {"d.KesXXX", true, false}, {"e.kes", false, false}, {"f.KES", true, false},
        {"g.txt", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKestrumFile file;
        Fill(file);
        file.FileName = Path(c.name);
        file.ConverterPath = converter;
        file.SaveHistory = false;
        if (c.envelope)
            file.FilePassword = "x";
        file.SetChanged(true);
        file.SaveToFile();
        EXPECT_FALSE(file.Changed());
        std::string stored = ReadAll(file.FileName);
        const bool older = SameTextIgnoringCase(FileExtension(c.name), ".kes");
        // Only .kes files start with the 5-byte "KES\r\n" line the script adds, so the envelope
        // check below skips it for them.
        EXPECT_EQ(stored.starts_with("KES\r\n"), older);
        EXPECT_EQ(stored.substr(older ? 5 : 0).starts_with("EncKes"), c.envelope);
        // After saving the older form, Crc is not set from the converted bytes, so it is compared
        // only for the other forms.
        if (!older) {
            EXPECT_EQ(file.Crc, GetFileMD5(file.FileName));
        }

        TKestrumFile back;
        back.FileName = file.FileName;
        back.ConverterPath = converter;
        back.LoadFromFile();
        EXPECT_EQ(back.IsKesxFormat, c.formText && !older);
        // Loading hashes the bytes on disk in every form, the converted .kes file included.
        EXPECT_EQ(back.Crc, GetFileMD5(file.FileName));
        EXPECT_EQ(Text(back, ".kesxxx"), Text(file, ".kesxxx"));
        // Only form-file text keeps the password on load; enveloped sectioned files load with an
        // empty FilePassword.
        EXPECT_EQ(back.FilePassword, c.envelope && c.formText ? "x" : "");
        // Nothing is left beside the file but the file itself.
        EXPECT_FALSE(fs::exists(Path(std::string(c.name) + "xx")));
    }
}

// Text joined with LF only and prefixed with a UTF-8 byte-order mark must load back to the same
// lines.
TEST_F(AppFileStorage, ByteOrderMarkAndLineEndsDoNotMatter) {
    TKestrumFile file;
    Fill(file);
    Lines text = Text(file, ".kesxxx");
    std::string joined = "\xEF\xBB\xBF";
    for (const std::string& line : text)
        joined += line + "\n";
    WriteFile(Path("a.kesxxx"), joined);
    TKestrumFile back;
    back.FileName = Path("a.kesxxx");
    back.LoadFromFile();
    EXPECT_EQ(Text(back, ".kesxxx"), text);
}

// Each content must throw EInvalidFileFormat and leave no actions. The contents are an empty file,
// plain lines, an envelope around junk, that envelope with a lower-case marker, blank lines, and
// lines with no section the reader knows.
TEST_F(AppFileStorage, TextThatIsNoAppFailsAndLoadsNothing) {
    TKestrumFile sample;
    const std::string sealedJunk = EncloseInEnvelope("junk\r\n", CodePage());
    // A lower-case marker is not seen as an envelope, so the text goes on to the section check and
    // fails there.
    const std::string lowerMarker = "enckes" + sealedJunk.substr(6);
    for (const std::string& content :
         {std::string(), std::string("hello\r\nworld\r\n"), sealedJunk, lowerMarker,
          std::string("\r\n\r\n"), std::string("Kes_history_begin\r\nKes_history_end\r\n")}) {
        WriteFile(Path("x.kesxxx"), content);
        TKestrumFile file;
        file.FileName = Path("x.kesxxx");
        EXPECT_THROW(file.LoadFromFile(), EInvalidFileFormat) << content;
        EXPECT_EQ(file.ActionsCount(), 0);
    }
    TKestrumFile missing;
    missing.FileName = Path("none.kesx");
    // A missing file fails with a system error rather than a format error.
    EXPECT_THROW(missing.LoadFromFile(), std::system_error);
}

// Two saves of the same app give one copy, since the second save matches the newest copy. Changing
// AppVersion then adds copy 0002.
TEST_F(AppFileStorage, HistoryCopiesAreNumberedAndKeptOnlyOnChange) {
    TKestrumFile file;
    Fill(file);
    file.FileName = Path("app.kesxxx");
    file.SaveToFile();
    file.SaveToFile();
    EXPECT_EQ(HistoryNames(), (Lines{"0001_app.kesx"}));
    // The copy is form-file text, the main file sectioned text.
    EXPECT_TRUE(ReadAll(Path("history/0001_app.kesx")).starts_with("object TKestrumFile"));
    EXPECT_TRUE(ReadAll(Path("app.kesxxx")).starts_with("global begin"));

    file.AppVersion = "8";
    file.SaveToFile();
    EXPECT_EQ(HistoryNames(), (Lines{"0001_app.kesx", "0002_app.kesx"}));

    // A higher number in another letter case, with an older time: the next
    // copy goes above it, and nothing is overwritten.
    WriteFile(Path("history/0007_APP.KESX"), "old");
    fs::last_write_time(Path("history/0007_APP.KESX"),
                        fs::last_write_time(Path("history/0001_app.kesx")) - std::chrono::hours(5));
    // A name without at least four leading digits is no history copy, so it neither sets the next
    // number nor gets touched.
    WriteFile(Path("history/x_app.kesx"), "not numbered");
    file.AppVersion = "9";
    file.SaveToFile();
    EXPECT_EQ(HistoryNames(), (Lines{"0001_app.kesx", "0002_app.kesx", "0007_APP.KESX",
                                     "0008_app.kesx", "x_app.kesx"}));
    EXPECT_EQ(ReadAll(Path("history/0007_APP.KESX")), "old");

    // With the envelope both files hold one line.
    file.FilePassword = "p";
    // The envelope changes the copy's text as well, so copy 0009 is written; its single line ends
    // with the file's only CR LF.
    file.SaveToFile();
    const std::string copy = ReadAll(Path("history/0009_app.kesx"));
    EXPECT_TRUE(copy.starts_with("EncKes"));
    EXPECT_EQ(copy.find("\r\n"), copy.size() - 2);
    EXPECT_TRUE(ReadAll(Path("app.kesxxx")).starts_with("EncKes"));
}

// An existing "History" folder is reused instead of making "history", and HistoryFolder returns it
// with a trailing slash.
TEST_F(AppFileStorage, AnExistingHistoryFolderIsFoundIgnoringCase) {
    fs::create_directory(Path("History"));
    TKestrumFile file;
    file.FileName = Path("app.kesx");
    file.SaveToFile();
    EXPECT_FALSE(fs::exists(Path("history")));
    EXPECT_EQ(HistoryNames("History"), (Lines{"0001_app.kesx"}));
    EXPECT_EQ(HistoryFolder(dir.path()), Path("History/"));
}

// Saving without a file name throws before anything is written, so Changed stays true. With
// SaveHistory off, no history folder is made.
TEST_F(AppFileStorage, WithoutHistoryNoFolderIsMade) {
    TKestrumFile unnamed;
    unnamed.SetChanged(true);
    EXPECT_THROW(unnamed.SaveToFile(), std::system_error);
    EXPECT_TRUE(unnamed.Changed());

    TKestrumFile file;
    file.FileName = Path("app.kesx");
    file.SaveHistory = false;
    file.SaveToFile();
    EXPECT_FALSE(fs::exists(Path("history")));
}

// The load converts a copy in a private folder, so a real x.kesxxx beside x.kes is neither read as
// the app nor overwritten.
TEST_F(AppFileStorage, LoadingTheOlderFormTouchesNothingBesideIt) {
    TKestrumFile app;
    Fill(app);
    Lines sectioned = Text(app, ".kesxxx");
    WriteFile(Path("x.kes"), "KES\r\n" + LinesToText(sectioned));
    WriteFile(Path("x.kesxxx"), "a real file of its own");

    TKestrumFile file;
    file.FileName = Path("x.kes");
    file.ConverterPath = Script("convert", kFakeConverter);
    file.LoadFromFile();
    EXPECT_EQ(Text(file, ".kesxxx"), sectioned);
    EXPECT_EQ(ReadAll(Path("x.kesxxx")), "a real file of its own");

    // Without a converter the twin beside it is never read as the app.
    TKestrumFile none;
    none.FileName = Path("x.kes");
    none.ConverterPath = Path("missing");
    EXPECT_THROW(none.LoadFromFile(), EConverterError);
    EXPECT_EQ(none.ActionsCount(), 0);
    EXPECT_EQ(ReadAll(Path("x.kesxxx")), "a real file of its own");
}

TEST_F(AppFileStorage, AFailedSaveOfTheOlderFormRaisesAndKeepsChanged) {
    WriteFile(Path("x.kes"), "KES\r\nthe old file\r\n");
    // Everything under the folder, hidden temporary files included.
    const auto listing = [this] {
        Lines names;
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            names.push_back(e.path().lexically_relative(dir.path()).string());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const std::string& converter : {Path("missing"), Script("fails", "#!/bin/sh\nexit 3\n"),
                                         Script("silent", "#!/bin/sh\nexit 0\n")}) {
        for (const bool history : {false, true}) {
            SCOPED_TRACE(converter + (history ? " with history" : ""));
            const Lines before = listing();
            TKestrumFile file;
            Fill(file);
            file.FileName = Path("x.kes");
            file.ConverterPath = converter;
            file.SaveHistory = history;
            file.SetChanged(true);
            EXPECT_THROW(file.SaveToFile(), EConverterError);
            EXPECT_TRUE(file.Changed());
            EXPECT_EQ(ReadAll(Path("x.kes")), "KES\r\nthe old file\r\n");
            EXPECT_EQ(listing(), before);
        }
    }
    // The script's twin never appears beside the app, since conversion ran only on copies.
    EXPECT_FALSE(fs::exists(Path("x.kesxxx")));
}

// The form-file reader reports each problem through OnReadProblem and goes on reading. An unknown
// property, a trigger nested in an action and an unknown action class give three reports. Only the
// screen action is kept, and it has no children.
TEST_F(AppFileStorage, FormTextLoadSkipsWhatItCannotPlaceAndTellsIt) {
    WriteFile(Path("a.kesx"), "object TKestrumFile\r\n"
                              "  AppVersion = '3'\r\n"
                              "  Bogus = 1\r\n"
                              "  object TActionsContainer\r\n"
                              "    object Start: TActionScreen\r\n"
                              "      ActionName = 'Start'\r\n"
                              "      object Inner: TTriggerTimer\r\n"
                              "        TriggerName = 'Inner'\r\n"
                              "      end\r\n"
                              "    end\r\n"
                              "    object X: TNoSuchAction\r\n"
                              "    end\r\n"
                              "  end\r\n"
                              "end\r\n");
    Lines problems;
    TKestrumFile file;
    file.FileName = Path("a.kesx");
    file.OnReadProblem = [&](const std::string& m) { problems.push_back(m); };
    file.LoadFromFile();
    EXPECT_TRUE(file.IsKesxFormat);
    EXPECT_EQ(file.AppVersion, "3");
    ASSERT_EQ(file.ActionsCount(), 1);
    EXPECT_EQ(file.TriggersCount(), 0);
    EXPECT_EQ(file.Actions(0).ComponentCount(), 0);
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_NE(problems[1].find("TTriggerTimer cannot be placed in TActionScreen"),
              std::string::npos)
        << problems[1];
}

} // namespace
} // namespace ferro
