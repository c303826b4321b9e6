// Device registrations per second from 32 threads (or as many as given)
// against single-row UPDATE transactions per second from as many threads on
// the same register file.
//
//   register_bench [seconds [threads]]
//   register_bench --updates REGISTER [seconds [threads [rows]]]
//
// The second form measures only the UPDATE side, on an existing register file
// (the rows it updates are its first `rows`, as many as threads by default;
// their LastContact is overwritten),
// and prints "UPDATE transactions N per second"; bench/checkin_bench.sh uses
// it as the reference of the "checkin" rate of a running server.
//
// Each thread has its own connection, as each request has. The registration
// side runs RegisterDevice for a known device of its own (settings read, the
// device folder checked, the row read, written and read back in one immediate
// transaction); the reference side runs BEGIN IMMEDIATE, one UPDATE of one
// row (its LastContact set to the current time), COMMIT. Both run for the same time (default 3 s)
// in a fresh temporary data folder; prints both rates and their ratio; goal at least 0.5.

#include "server/protocol/device_registration.h"
#include "shared/ini/ini_file.h"
#include "shared/register/device_register.h"
#include "shared/text/date_time.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultThreads = 32;
constexpr double kGoal = 0.5;

class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ferro-register-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs `work(thread)` in a loop on every thread for `seconds`; returns the
// number of completed calls per second. The first failure ends the run.
double Rate(int threadCount, double seconds, const std::function<void(int)>& work) {
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    std::string failure;
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            try {
                while (!stop.load(std::memory_order_relaxed)) {
                    work(t);
                    done.fetch_add(1, std::memory_order_relaxed);
                }
            } catch (const std::exception& e) {
                if (!failed.exchange(true))
                    failure = e.what();
                stop = true;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : threads)
        t.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (failed)
        throw std::runtime_error(failure);
    return static_cast<double>(done.load()) / took.count();
}

// Single-row UPDATE transactions per second on `registerPath`: each thread
// on its own connection runs BEGIN IMMEDIATE, one UPDATE, COMMIT in a loop.
// Each UPDATE writes the current time, to the second as a device's last
// contact is written, into LastContact of the next row of `ids` (round robin
// over all of them across the threads). So a row changes at most once a
// second and later updates within that second change nothing, exactly as
// for devices checking in: a reference that wrote a constant would be a
// transaction that never writes a page, and one that wrote a new value
// every time would flush the log on every commit where a checkin does not.
double UpdateRate(const std::string& registerPath, const std::vector<std::int64_t>& ids,
                  int threadCount, double seconds) {
    if (ids.empty())
        throw std::runtime_error("the register " + registerPath + " has no rows");
    std::vector<std::unique_ptr<ferro::DeviceRegister>> connections;
    for (int t = 0; t < threadCount; ++t)
        connections.push_back(std::make_unique<ferro::DeviceRegister>(registerPath));
    std::vector<std::size_t> next(static_cast<std::size_t>(threadCount));
    for (int t = 0; t < threadCount; ++t)
        next[static_cast<std::size_t>(t)] = static_cast<std::size_t>(t);
    const ferro::Clock& clock = ferro::SystemClock::Instance();
    return Rate(threadCount, seconds, [&](int t) {
        std::size_t& at = next[static_cast<std::size_t>(t)];
        const std::int64_t id = ids[at % ids.size()];
        at += static_cast<std::size_t>(threadCount);
        ferro::SqliteDatabase& db = connections[t]->Database();
        ferro::SqliteTransaction transaction(db, ferro::TransactionKind::Immediate);
        db.PrepareCached("UPDATE clients SET LastContact=?1 WHERE Id=?2")
            .BindText(1, ferro::FormatSortableDateTime(clock.LocalNow()))
            .BindInteger(2, id)
            .Run();
        transaction.Commit();
    });
}

// The first `count` row ids of a register.
std::vector<std::int64_t> FirstIds(const std::string& registerPath, int count) {
    ferro::DeviceRegister reg(registerPath);
    std::vector<std::int64_t> ids;
    for (const ferro::DeviceRow& row : reg.AllRows()) {
        if (static_cast<int>(ids.size()) == count)
            break;
        ids.push_back(row.Id);
    }
    return ids;
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::string existingRegister;
        if (argc > 1 && std::string(argv[1]) == "--updates") {
            if (argc < 3)
                throw std::runtime_error("--updates needs the register file");
            existingRegister = argv[2];
            argc -= 2;
            argv += 2;
        }
        const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
        const int threadCount = argc > 2 ? std::atoi(argv[2]) : kDefaultThreads;
        if (threadCount < 1 || threadCount > 1000)
            throw std::runtime_error("the thread count must lie between 1 and 1000");
        const int rowCount = argc > 3 ? std::atoi(argv[3]) : threadCount;
        if (rowCount < 1)
            throw std::runtime_error("the row count must be at least 1");
        if (!(seconds > 0))
            throw std::runtime_error("the time must be a positive number of seconds");
        if (!existingRegister.empty()) {
            const double updates = UpdateRate(
                existingRegister, FirstIds(existingRegister, rowCount), threadCount, seconds);
            std::printf("UPDATE transactions %.0f per second\n", updates);
            return 0;
        }
        const TempFolder folder;
        const std::string data = folder.path() + "/";
        const std::string registerPath = data + "clients.abs";
        ferro::EnsureDeviceRegister(registerPath);
        ferro::IniWriteString(data + "Ferrolink.ini", "Settings", "AutoRegister", "0");

        ferro::RegistrationEnvironment env;
        env.dataFolder = data;
        env.configFile = data + "client_config.csv";
        std::vector<ferro::JsonValue> requests;
        {
            ferro::DeviceRegister reg(registerPath);
            for (int t = 0; t < threadCount; ++t) {
                const std::string id = "dev" + std::to_string(t);
                std::filesystem::create_directories(data + "Clients/" + id);
                requests.push_back(ferro::ParseJson(R"({"cmd":"checkin","appid":")" + id +
                                                    R"(","client":"android","ver":"1.0"})"));
                ferro::RegisterDevice(reg, requests.back(), env);
            }
        }

        const double updates =
            UpdateRate(registerPath, FirstIds(registerPath, threadCount), threadCount, seconds);
        std::vector<std::unique_ptr<ferro::DeviceRegister>> connections;
        for (int t = 0; t < threadCount; ++t)
            connections.push_back(std::make_unique<ferro::DeviceRegister>(registerPath));
        const double registrations = Rate(threadCount, seconds, [&](int t) {
            ferro::RegisterDevice(*connections[t], requests[t], env);
        });

        const double ratio = registrations / updates;
        std::printf("threads             %d, %.1f s each\n", threadCount, seconds);
        std::printf("UPDATE transactions %.0f per second\n", updates);
        std::printf("registrations       %.0f per second\n", registrations);
        std::printf("ratio               %.3f (goal at least %.1f): %s\n", ratio, kGoal,
                    ratio >= kGoal ? "met" : "NOT met");
        return ratio >= kGoal ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "register_bench: %s\n", e.what());
        return 2;
    }
}
