/*
 * Tests RequestContext against a ServerState over a temporary data folder. The fixture creates the
 * device register and a folder for "dev1". Body builds a context the way the handler does, with
 * the parsed JSON, and Query reads the register file through the sqlite tool. The tests cover
 * registration filling the context and moving the log, the header variant, a missing register
 * file, the two delivery tails with their Status changes, and the tails' precondition.
 */
#include "server/protocol/request_body.h"
#include "server/protocol/request_context.h"
#include "server/protocol/server_state.h"
#include "shared/platform/confine.h"
#include "sqlite_tool.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;

// A data module that is not listening, with its register and one admitted
// device "dev1".
class ContextTest : public ::testing::Test {
protected:
    // The members are initialized in declaration order: dir_, then data_, then module_. The folder
    // therefore exists, and data_ ends with "/", before ServerState is built.
    ContextTest() : data_(dir_.path() + "/"), module_(data_) {
        EnsureDeviceRegister(module_.RegisterFileName());
        // Only dev1 gets a device folder; the tests use dev2 as the device that registration
        // refuses.
        fs::create_directories(data_ + "Clients/dev1");
    }

    // A context for a body request, parsed as the handler does.
    std::unique_ptr<RequestContext> Body(const std::string& json) {
        // Every context refers to the same request_. Each call overwrites the body that earlier
        // contexts also see.
        request_.body = json;
        auto ctx = std::make_unique<RequestContext>(module_, request_, response_);
        // No dataSpan is set, so ReadData on these contexts takes the JSON path.
        ctx->request = ParseRequestJson(json);
        return ctx;
    }

    std::string Query(const std::string& sql) const {
        return QueryWithSqliteTool(module_.RegisterFileName(), sql);
    }

    TempDir dir_;
    std::string data_;
    ServerState module_;
    HttpRequest request_;
    HttpResponse response_;
};

const char* const kCheckin = R"({"cmd":"checkin","appid":"dev1","client":"android","ver":"1"})";

TEST_F(ContextTest, RegistrationFillsTheContextAndSwitchesTheLog) {
    auto ctx = Body(kCheckin);
    EXPECT_EQ(ctx->log.logFileName, data_ + "log.txt");
    RegisterDevice(*ctx);
    EXPECT_TRUE(ctx->registered);
    // The first device in a fresh register gets Id 1.
    EXPECT_EQ(ctx->device.Id, 1);
    EXPECT_EQ(ctx->device.ClientId, "dev1");
    EXPECT_EQ(ctx->clientsFolder, data_ + "Clients/");
    EXPECT_EQ(ctx->uploadsFolder, data_ + "Uploads/");
    EXPECT_EQ(ctx->deviceFolder, data_ + "Clients/dev1/");
    EXPECT_FALSE(ctx->autoRegister);
    EXPECT_TRUE(ctx->fullUpload);
    EXPECT_EQ(ctx->log.logFileName, data_ + "Clients/dev1/log.txt");
    ASSERT_TRUE(ctx->deviceRegister);

    // A refused device keeps the request log.
    auto refused = Body(R"({"cmd":"checkin","appid":"dev2","client":"android","ver":"1"})");
    // The refusal is thrown before the admission callback runs, so the log file name below stays
    // unchanged.
    EXPECT_THROW(RegisterDevice(*refused), EDeviceNotRegistered);
    EXPECT_FALSE(refused->registered);
    EXPECT_EQ(refused->log.logFileName, data_ + "log.txt");
}

TEST_F(ContextTest, HeaderVariantReadsRawHeaders) {
    // Each raw header is a "name: value" line. The "devicename" header ends up as ClientName.
    request_.rawHeaders = {"cmd: dl", "appid: dev1", "client: win", "ver: 3.0", "devicename: Hall"};
    RequestContext ctx(module_, request_, response_);
    RegisterDeviceFromHeaders(ctx);
    EXPECT_EQ(ctx.device.ClientType, "win");
    EXPECT_EQ(ctx.device.ClientName, "Hall");
    EXPECT_EQ(ctx.log.logFileName, data_ + "Clients/dev1/log.txt");
    // The "ver" header is stored as ClientVersion, and there is exactly one row.
    EXPECT_EQ(Query("SELECT ClientId, ClientVersion FROM clients"), "dev1|3.0\n");
}

TEST_F(ContextTest, MissingRegisterFailsWithTheDatabaseMessage) {
    fs::remove(module_.RegisterFileName());
    auto ctx = Body(kCheckin);
    try {
        RegisterDevice(*ctx);
        FAIL() << "registration without a register";
    } catch (const SqliteError& e) {
        EXPECT_NE(std::string(e.what()).find("unable to open database file"), std::string::npos)
            << e.what();
    }
    // Opening the missing register must not create an empty file.
    EXPECT_FALSE(fs::exists(module_.RegisterFileName()));
}

// The delivery tails: each one transaction on the device's row, the row in
// the context read again.
TEST_F(ContextTest, DeliveryTails) {
    // Worked cases: Status 3 becomes 2 after the app tail and 0 after the client tail, so these
    // numbers show the app tail clearing the bit worth 1 and the client tail the bit worth 2.
    // Status 6 has no bit 1, so it stays 6 and then becomes 4. NULL counts as 0. A NULL or empty
    // name becomes "Client001" for Id 1.
    const struct {
        const char* name; // stored before, SQL literal
        const char* status;
        const char* nameAfter;
        int statusAfterApp;
        int statusAfterClient;
    } cases[] = {
        {"NULL", "3", "Client001", 2, 0},
        {"''", "NULL", "Client001", 0, 0},
        {"'Hall'", "1", "Hall", 0, 0},
        {"'Hall'", "6", "Hall", 6, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.status);
        {
            // The inner scope ends the first context, so its lease returns to the pool before the
            // UPDATE runs. This registration also makes sure the row exists.
            auto first = Body(kCheckin);
            RegisterDevice(*first);
        }
        // There is no WHERE clause; the register holds only dev1's row.
        Query(std::string("UPDATE clients SET ClientName=") + c.name + ", Status=" + c.status);
        auto ctx = Body(R"({"cmd":"getapp","appid":"dev1","client":"android","ver":"1"})");
        RegisterDevice(*ctx);
        ctx->GetAppTail();
        EXPECT_EQ(ctx->reply.ToString(), std::string(R"({"devicename":")") + c.nameAfter + "\"}");
        EXPECT_EQ(ctx->device.ClientName, c.nameAfter);
        EXPECT_EQ(StatusValue(ctx->device), c.statusAfterApp);
        EXPECT_EQ(Query("SELECT ClientName, Status FROM clients"),
                  std::string(c.nameAfter) + "|" + std::to_string(c.statusAfterApp) + "\n");

        ctx->GetClientTail();
        EXPECT_EQ(StatusValue(ctx->device), c.statusAfterClient);
        EXPECT_EQ(Query("SELECT Status FROM clients"), std::to_string(c.statusAfterClient) + "\n");
    }
}

TEST_F(ContextTest, TailsNeedARegisteredDevice) {
    auto ctx = Body(kCheckin);
    // A context that was never registered fails before it touches the register.
    EXPECT_THROW(ctx->GetAppTail(), std::logic_error);
    EXPECT_THROW(ctx->GetClientTail(), std::logic_error);
}

// A row freed by the console between registration and the tail is an error,
// not a new row.
TEST_F(ContextTest, TailOfAVanishedRowFails) {
    auto ctx = Body(kCheckin);
    RegisterDevice(*ctx);
    Query("DELETE FROM clients");
    // The count of zero shows that the tail did not create the row again.
    EXPECT_THROW(ctx->GetAppTail(), std::runtime_error);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM clients"), "0\n");
}

} // namespace
} // namespace ferro
