// Files that the server reads for "getapp", "getimg", "clientver" and
// "getclient" that are no regular files: FIFOs without a writer and links to
// /dev/zero, put there before the request or swapped in right after the
// server's check (the preloaded swap library does that at the open that
// follows it). Every request gets its answer at once, and the server stops
// as ever.
#include "ferrolink_harness.h"
#include "server/http/json_reader.h"
#include "shared/platform/md5.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ferro {
namespace {

namespace fs = std::filesystem;

const char* const kKinds[] = {"fifo", "devzero"};

// Room for the server's ordinary work, far less than a read of /dev/zero to
// its end would take.
constexpr std::uint64_t kAddressSpace = std::uint64_t{4} << 30;

// Whether `error` refuses a file whose path ends with `pathEnd` as no
// regular file.
bool RefusedAsNoRegularFile(const std::string& error, const std::string& pathEnd) {
    const std::string start = "Not a regular file \"";
    const std::string end = pathEnd + "\"";
    return error.starts_with(start) && error.ends_with(end) &&
           error.size() >= start.size() + end.size();
}

class FerrolinkSpecialFiles : public FerrolinkDeviceTest {
protected:
    // A server of its own for each case; with `swap` (variables of the swap
    // library, "NAME=value") the library is preloaded.
    void Start(std::vector<std::string> swap = {}) {
        server_.reset();
        if (!swap.empty())
            swap.insert(swap.begin(), "LD_PRELOAD=" SWAP_AT_OPEN_PRELOAD);
        StartWithDevice({}, std::move(swap));
        server_->LimitAddressSpace(kAddressSpace);
    }

    // The reply to `cmd` of device T1 with the app Stock; a failure and an
    // empty object when none came within a minute, which only a hang takes.
    JsonValue Ask(const std::string& cmd, const std::string& more = {}) {
        try {
            return ParseJson(
                server_->Post(DeviceRequest(cmd, "T1", R"(,"app":"Stock")" + more)).body);
        } catch (const std::exception& e) {
            ADD_FAILURE() << cmd << ": no reply: " << e.what();
            return ParseJson("{}");
        }
    }
    static std::string Error(const JsonValue& reply) {
        const JsonValue* error = reply.Find("error");
        return error != nullptr ? std::string(error->text()) : "(no error member)";
    }
    std::string Store() const { return server_->DataFolder() + "KestrumClients/android/"; }
};

// An app file or a client build put there by hand is refused by the request
// that reads it; "getclient" never takes it for a build.
TEST_F(FerrolinkSpecialFiles, AppFilesAndClientBuildsThatAreNoRegularFilesAreRefused) {
    const struct {
        const char* cmd;
        bool app; // the app file, else the client build
        bool notOnServer;
    } cases[] = {
        {"getapp", true, false},
        {"clientver", false, false},
        {"getclient", false, true},
    };
    for (const auto& c : cases) {
        for (const char* kind : kKinds) {
            SCOPED_TRACE(std::string(c.cmd) + ", " + kind);
            Start();
            const std::string path =
                c.app ? AppFolder() + "app.kesxxx" : Store() + "KestrumClient.exe";
            if (!c.app) {
                fs::create_directories(Store());
                WriteFile(Store() + "ver.ini", "[Client]\r\nVer=9.0\r\n");
            }
            PlaceNoRegularFile(path, kind);
            const std::string error = Error(Ask(c.cmd));
            if (c.notOnServer)
                EXPECT_EQ(error, path + " is not on the server.");
            else
                EXPECT_TRUE(RefusedAsNoRegularFile(error, c.app ? "/Stock/app.kesxxx"
                                                                : "/android/KestrumClient.exe"))
                    << error;
            EXPECT_EQ(server_->Stop(), 0);
        }
    }
}

// A media file that is no regular file is listed without a checksum; the
// app and the other media files go as ever.
TEST_F(FerrolinkSpecialFiles, AMediaFileThatIsNoRegularFileIsListedWithoutAChecksum) {
    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        Start();
        WriteFile(AppFolder() + "app.kesxxx", "global begin\r\nglobal end\r\n");
        fs::create_directories(AppFolder() + "Images");
        WriteFile(AppFolder() + "Images/a.png", "a");
        WriteFile(AppFolder() + "Images/z.png", "z");
        PlaceNoRegularFile(AppFolder() + "Images/x.png", kind);
        const JsonValue reply = Ask("getapp");
        EXPECT_EQ(Error(reply), "");
        const JsonValue* images = reply.Find("images");
        EXPECT_EQ(images != nullptr ? images->ToJson() : "(none)",
                  R"([{"filename":"a.png","checksum":")" +
                      GetFileMD5(AppFolder() + "Images/a.png") +
                      R"("},{"filename":"x.png","checksum":""},{"filename":"z.png","checksum":")" +
                      GetFileMD5(AppFolder() + "Images/z.png") + R"("}])");
        EXPECT_EQ(server_->Stop(), 0);
    }
}

// A file that is a regular file when the server checks it and no regular
// file when it opens it is refused.
TEST_F(FerrolinkSpecialFiles, FilesSwappedRightAfterTheCheckAreRefused) {
    const struct {
        const char* cmd;
        const char* more;
        const char* file; // below the app folder
    } cases[] = {
        {"getapp", "", "app.kesxxx"},
        {"getimg", R"(,"filename":"logo.png")", "Images/logo.png"},
    };
    for (const auto& c : cases) {
        for (const char* kind : kKinds) {
            SCOPED_TRACE(std::string(c.cmd) + ", " + kind);
            const std::string file = std::string("/Stock/") + c.file;
            Start({std::string("FERRO_SWAP_TO=") + kind, "FERRO_SWAP_PATH=" + file});
            if (c.cmd != std::string("getapp"))
                WriteFile(AppFolder() + "app.kesxxx", "global begin\r\nglobal end\r\n");
            fs::create_directories(AppFolder() + "Images");
            WriteFile(AppFolder() + c.file, "global begin\r\nglobal end\r\n");
            const std::string error = Error(Ask(c.cmd, c.more));
            EXPECT_TRUE(RefusedAsNoRegularFile(error, file)) << error;
            // The library did swap it.
            EXPECT_EQ(fs::symlink_status(AppFolder() + c.file).type(),
                      kind == std::string("fifo") ? fs::file_type::fifo : fs::file_type::symlink);
            EXPECT_EQ(server_->Stop(), 0);
        }
    }
}

} // namespace
} // namespace ferro
