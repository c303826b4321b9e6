/*
 * Tests RegisterWrites with several DeviceRegister connections to one file sharing one
 * RegisterWrites, as one process's connections do. The first test makes one write block inside its
 * batch so that others queue behind it, then checks that they commit together, or one by one when
 * one throws. The others check that many threads' UpdateByClientId calls all land, that a write
 * inside an open transaction runs in it, and that an update changing nothing leaves the file
 * untouched. Rows a, b and c, each named "old", exist before every test.
 */
#include "shared/register/device_register.h"
#include "shared/register/register_writes.h"
#include "sqlite_tool.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace ferro {
namespace {

class RegisterWritesTest : public ::testing::Test {
protected:
    RegisterWritesTest() : path_(dir_.path() + "/clients.abs") {
        EnsureDeviceRegister(path_);
        QueryWithSqliteTool(path_, "INSERT INTO clients (ClientId, ClientName) VALUES "
                                   "('a', 'old'), ('b', 'old'), ('c', 'old')");
    }

    // Every connection shares writes_, so their writes queue and batch together.
    std::unique_ptr<DeviceRegister> Connect() {
        auto reg = std::make_unique<DeviceRegister>(path_);
        reg->ShareWrites(&writes_);
        return reg;
    }

    // The returned write gives the same result when run twice, as Run requires of a write that a
    // failed batch may repeat.
    static std::function<void(SqliteDatabase&)> Rename(const char* id, const char* name) {
        return [id, name](SqliteDatabase& db) {
            db.Prepare("UPDATE clients SET ClientName=?1 WHERE ClientId=?2")
                .BindText(1, name)
                .BindText(2, id)
                .Run();
        };
    }

    // Waits (generously) until `count` writes wait behind the batch being
    // committed.
    void WaitForQueued(std::size_t count) {
        // The 30-second limit only keeps a broken test from hanging; the loop polls the number of
        // writes queued behind the batch being committed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (writes_.QueuedWrites() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(writes_.QueuedWrites(), count);
    }

    TempDir dir_;
    std::string path_;
    RegisterWrites writes_;
};

// Writes that arrive while a batch is being committed wait and are then
// committed together; when one of them fails, each runs again alone, so the
// failing one costs the others nothing.
TEST_F(RegisterWritesTest, WaitingWritesShareOneCommitAndFailAlone) {
    // Runs once with every write succeeding and once with the second write throwing.
    for (const bool secondFails : {false, true}) {
        SCOPED_TRACE(secondFails);
        QueryWithSqliteTool(path_, "UPDATE clients SET ClientName='old'");
        auto first = Connect();
        auto second = Connect();
        auto third = Connect();
        const std::size_t sharedBefore = writes_.SharedCommits();
        std::promise<void> release;
        std::promise<void> started;
        // The holder's write signals `started` and then blocks until `release`, so its batch stays
        // in commit and later writes must queue.
        std::thread holder([&] {
            writes_.Run(first->Database(), [&](SqliteDatabase& db) {
                Rename("a", "first")(db);
                started.set_value();
                release.get_future().wait();
            });
        });
        started.get_future().wait();

        const auto secondWrite = [&](SqliteDatabase& db) {
            Rename("b", "second")(db);
            if (secondFails)
                throw std::runtime_error("bad write");
        };
        std::thread writer([&] {
            if (secondFails)
                EXPECT_THROW(writes_.Run(second->Database(), secondWrite), std::runtime_error);
            else
                writes_.Run(second->Database(), secondWrite);
        });
        WaitForQueued(1);
        std::thread renamer([&] { writes_.Run(third->Database(), Rename("c", "third")); });
        WaitForQueued(2);
        // Once released, the holder's batch of one commits, and one of the two waiting threads
        // then takes both queued writes as a single batch.
        release.set_value();
        holder.join();
        writer.join();
        renamer.join();

        // When the second write throws, the shared transaction rolls back and each write runs
        // again alone: b's rerun throws again and is rolled back, while c commits.
        EXPECT_EQ(QueryWithSqliteTool(path_, "SELECT ClientName FROM clients ORDER BY Id"),
                  secondFails ? "first\nold\nthird\n" : "first\nsecond\nthird\n");
        // SharedCommits grows only when a batch of more than one commits as one transaction: by 1
        // when both succeed, by 0 when the batch failed.
        EXPECT_EQ(writes_.SharedCommits() - sharedBefore, secondFails ? 0u : 1u);
        EXPECT_FALSE(second->Database().InTransaction());
        EXPECT_FALSE(third->Database().InTransaction());
        // Every other write of the connections waits for the flush again.
        for (DeviceRegister* reg : {first.get(), second.get(), third.get()}) {
            // Synchronous mode 2 is FULL, restored after each batch, even after a failed one.
            SqliteStatement mode = reg->Database().Prepare("PRAGMA synchronous");
            ASSERT_TRUE(mode.Step());
            EXPECT_EQ(mode.Integer(0), 2);
        }
    }
}

// Each thread inserts its own row and updates it 50 times through the shared queue; all 8 rows
// must end at version 50.
TEST_F(RegisterWritesTest, ManyThreadsLoseNoWrite) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            auto reg = Connect();
            DeviceRow row;
            row.ClientId = "dev" + std::to_string(t);
            reg->Database()
                .Prepare("INSERT INTO clients (ClientId) VALUES (?1)")
                .BindOptionalText(1, row.ClientId)
                .Run();
            for (int round = 1; round <= kRounds; ++round) {
                DeviceRow values;
                values.ClientVersion = std::to_string(round);
                const std::optional<DeviceRow> stored =
                    reg->UpdateByClientId(*row.ClientId, values, {DeviceField::ClientVersion}, {});
                ASSERT_TRUE(stored);
                // The returned row shows the version just written, even when another thread's
                // connection committed it in a shared batch.
                EXPECT_EQ(stored->ClientVersion, std::to_string(round));
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(QueryWithSqliteTool(path_, "SELECT COUNT(*) FROM clients WHERE ClientId LIKE 'dev%' "
                                         "AND ClientVersion='" +
                                             std::to_string(kRounds) + "'"),
              std::to_string(kThreads) + "\n");
}

// A connection inside its own transaction writes in it, at once.
TEST_F(RegisterWritesTest, WriteInsideAnOpenTransactionRunsInIt) {
    auto reg = Connect();
    {
        SqliteTransaction transaction(reg->Database(), TransactionKind::Immediate);
        writes_.Run(reg->Database(), Rename("a", "inside"));
        // The rollback undoes the rename, which shows it ran inside this transaction rather than
        // in a batch committed on its own.
        transaction.Rollback();
    }
    EXPECT_EQ(QueryWithSqliteTool(path_, "SELECT ClientName FROM clients WHERE ClientId='a'"),
              "old\n");
}

// An update that would change nothing writes nothing: the file's data
// version, as another connection sees it, stays the same.
TEST_F(RegisterWritesTest, UpdateThatChangesNothingWritesNothing) {
    auto reg = Connect();
    DeviceRegister observer(path_);
    const auto version = [&] {
        SqliteStatement query = observer.Database().Prepare("PRAGMA data_version");
        query.Step();
        return query.Integer(0);
    };
    DeviceRow values;
    values.ClientName = "old";
    const std::int64_t before = version();
    const std::optional<DeviceRow> same =
        reg->UpdateByClientId("A", values, {DeviceField::ClientName}, {});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->ClientId, "a");
    EXPECT_EQ(version(), before);

    values.ClientName = "new";
    EXPECT_EQ(reg->UpdateByClientId("A", values, {DeviceField::ClientName}, {})->ClientName, "new");
    // A real change does move the version.
    EXPECT_NE(version(), before);
}

} // namespace
} // namespace ferro
