#include "server/protocol/register_pool.h"
#include "sqlite_tool.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace ferro {
namespace {

namespace fs = std::filesystem;

class RegisterPoolTest : public ::testing::Test {
protected:
    RegisterPoolTest() : path_(dir_.path() + "/clients.abs") { EnsureDeviceRegister(path_); }
    TempDir dir_;
    std::string path_;
};

TEST_F(RegisterPoolTest, ConnectionsAreLentAgainUpToTheIdleLimit) {
    DeviceRegisterPool pool(path_, 2);
    std::set<DeviceRegister*> kept;
    {
        auto a = pool.Acquire();
        auto b = pool.Acquire();
        auto c = pool.Acquire();
        EXPECT_NE(a.get(), b.get());
        kept = {b.get(), c.get()}; // given back first; `a` finds the pool full
    }
    EXPECT_EQ(pool.IdleCount(), 2u);
    auto again = pool.Acquire();
    auto other = pool.Acquire();
    EXPECT_EQ((std::set<DeviceRegister*>{again.get(), other.get()}), kept);
    EXPECT_EQ(pool.IdleCount(), 0u);
}

// A connection given back inside a transaction is closed, which ends the
// transaction and frees the write lock.
TEST_F(RegisterPoolTest, ConnectionInsideATransactionIsClosed) {
    DeviceRegisterPool pool(path_);
    {
        auto lease = pool.Acquire();
        lease->Database().Execute("BEGIN IMMEDIATE; INSERT INTO clients (ClientId) VALUES ('x')");
    }
    EXPECT_EQ(pool.IdleCount(), 0u);
    EXPECT_EQ(QueryWithSqliteTool(path_, "INSERT INTO clients (ClientId) VALUES ('y');"
                                         "SELECT ClientId FROM clients"),
              "y\n");
}

// Idle connections of a register file that was replaced or removed are not
// lent again: writes must reach the file that is there now.
TEST_F(RegisterPoolTest, ReplacedOrRemovedFileIsOpenedAfresh) {
    DeviceRegisterPool pool(path_);
    pool.Acquire()->Append(DeviceRow{});
    ASSERT_EQ(pool.IdleCount(), 1u);

    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(path_ + suffix);
    EnsureDeviceRegister(path_);
    DeviceRow row;
    row.ClientId = "new";
    pool.Acquire()->Append(row);
    EXPECT_EQ(QueryWithSqliteTool(path_, "SELECT Id, ClientId FROM clients"), "1|new\n");

    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(path_ + suffix);
    EXPECT_THROW(pool.Acquire(), SqliteError);
    EXPECT_EQ(pool.IdleCount(), 0u);
    EXPECT_FALSE(fs::exists(path_));
}

} // namespace
} // namespace ferro
