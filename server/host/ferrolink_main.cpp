// Ferrolink, the device server, as a service of our service manager.
//
//   Ferrolink                    runs the service in the foreground until
//                                SIGTERM or SIGINT (SIGUSR1 pauses, SIGUSR2
//                                continues); this is also what the service
//                                manager starts
//   Ferrolink /install [/silent]   registers the service "Ferrosvc" and
//                                creates the data folder, the device
//                                register and the settings file; where
//                                systemd runs, its unit starts the service at
//                                boot
//   Ferrolink /uninstall [/silent] stops the service if it runs and removes it
//
// Switches start with "/" or "-" and ignore letter case. A second instance
// of the running service ends with kServiceExitAlreadyRunning.
#include "server/commands/db_file_child.h"
#include "server/commands/db_file_work.h"
#include "server/host/crash_repair.h"
#include "server/host/server_data_module.h"
#include "server/host/service_loop.h"
#include "server/protocol/log_object.h"
#include "server/protocol/settings.h"
#include "shared/platform/file_utils.h"
#include "shared/register/device_register.h"
#include "shared/service/service_manager.h"
#include "shared/service/service_status.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace ferro;

constexpr const char* kServiceName = "Ferrosvc";
constexpr const char* kDisplayName = "Kestrum Ferrolink";

enum class Mode { Run, Install, Uninstall };

struct Switches {
    Mode mode = Mode::Run;
    bool silent = false;
};

std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Returns false (after a message) for an argument that is not one of the
// three switches.
bool ParseSwitches(int argc, char** argv, Switches& switches) {
    bool install = false;
    bool uninstall = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::string word = argument.size() > 1 && (argument[0] == '/' || argument[0] == '-')
                                     ? UpperAscii(argument.substr(1))
                                     : std::string();
        if (word == "INSTALL") {
            install = true;
        } else if (word == "UNINSTALL") {
            uninstall = true;
        } else if (word == "SILENT") {
            switches.silent = true;
        } else {
            std::fprintf(stderr,
                         "Ferrolink: unknown switch \"%s\"; the switches are /install, "
                         "/uninstall and /silent\n",
                         argument.c_str());
            return false;
        }
    }
    if (install && uninstall) {
        std::fprintf(stderr, "Ferrolink: /install and /uninstall cannot be used together\n");
        return false;
    }
    switches.mode = install ? Mode::Install : uninstall ? Mode::Uninstall : Mode::Run;
    return true;
}

std::string OwnPath() {
    char path[PATH_MAX];
    if (::realpath("/proc/self/exe", path) == nullptr)
        throw std::system_error(errno, std::generic_category(), "Cannot find the program's path");
    return path;
}

void CreateDataFolder() {
    const std::string folder = DataFolderPath();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw std::system_error(ec, "Cannot create the data folder " + folder);
}

// Puts a failed systemctl call and its output in the request log; the
// message for the terminal says where to look.
[[noreturn]] void ThrowLoggedSystemctlError(const SystemctlError& error) {
    const std::string logFile = DataFolderPath() + "log.txt";
    try {
        std::mutex logLock;
        CodePage codePage;
        try {
            codePage = CodePage(ServerSettings(DataFolderPath()).CodePageName());
        } catch (const std::exception&) {
            // The default code page serves.
        }
        TMyLogObject log(logLock, codePage);
        log.logFileName = logFile;
        log.Log(std::string("Error ") + error.what());
        std::istringstream output(error.Output());
        for (std::string line; std::getline(output, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                log.Log("systemctl: " + line);
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(error.what()) + "; the request log " + logFile +
                                 " cannot be written: " + e.what());
    }
    throw std::runtime_error(std::string(error.what()) + "; its output is in the request log " +
                             logFile);
}

int Install(const Switches& switches) {
    CreateDataFolder();
    EnsureDeviceRegister(DataFolderPath() + std::string(kDeviceRegisterFileName));
    ProtectSettingsFile(DataFolderPath());
    ServiceConfig config;
    config.ServiceName = kServiceName;
    config.DisplayName = kDisplayName;
    config.BinaryPath = OwnPath();
    config.StartType = TServiceStartup::ssAutomatic;
    try {
        ServiceControlManager(DefaultServiceRoot()).Install(config);
    } catch (const SystemctlError& e) {
        ThrowLoggedSystemctlError(e);
    }
    if (!switches.silent)
        std::printf("Service installed successfully\n");
    return 0;
}

int Uninstall(const Switches& switches) {
    ServiceControlManager manager(DefaultServiceRoot());
    manager.QueryConfig(kServiceName); // fails when the service is not installed
    // Stop it first; a start or stop that is pending is waited out.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (manager.QueryStatus(kServiceName).State != TServiceState::ssStopped) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw ServiceError(ServiceErrc::RequestTimeout);
        try {
            manager.Stop(kServiceName);
            manager.WaitForState(kServiceName, TServiceState::ssStopped, 10s);
        } catch (const ServiceError&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    try {
        manager.Uninstall(kServiceName);
    } catch (const SystemctlError& e) {
        ThrowLoggedSystemctlError(e);
    }
    if (!switches.silent)
        std::printf("Service uninstalled successfully\n");
    return 0;
}

// The longest one step of the start may take before the controller may
// give up on it.
constexpr std::uint32_t kStartWaitHintMs = 30000;

int RunService() {
    const auto startedAt = std::chrono::system_clock::now();
    // The control signals are blocked here, in the main thread, before any
    // other thread starts, so that every thread inherits the mask.
    std::unique_ptr<ServiceProcess> service;
    std::unique_ptr<ControlSignals> signals;
    std::string warning;
    const std::string root = DefaultServiceRoot();
    try {
        service = std::make_unique<ServiceProcess>(root, kServiceName);
    } catch (const ServiceError& e) {
        std::fprintf(stderr, "Ferrolink: %s\n", e.what());
        // systemd does not restart a service that ends with this code.
        return e.code() == ServiceErrc::AlreadyRunning ? kServiceExitAlreadyRunning : 1;
    } catch (const std::system_error& e) {
        // Without a usable service root (a non-root user and the default
        // root, say) the service runs in the foreground all the same, with
        // no pid or status file for the service manager.
        warning = "Warning: the service root " + root + " cannot be used (" + e.what() +
                  "); running in the foreground without a status file";
        signals = std::make_unique<ControlSignals>();
    }
    const auto waitForControl = [&](std::chrono::milliseconds timeout) {
        return service ? service->WaitForControl(timeout) : signals->Wait(timeout);
    };
    const auto reportStatus = [&](TServiceState state, std::uint32_t checkPoint = 0) {
        if (service)
            service->ReportStatus(state, checkPoint);
    };
    // The start shows its progress: each step may take seconds on a busy
    // machine (a large register, a slow disk), and a controller gives up on
    // a start whose checkpoint stands still for longer than the wait hint.
    std::uint32_t startCheckPoint = 0;
    const auto startProgress = [&] {
        if (service)
            service->ReportStatus(TServiceState::ssStartPending, ++startCheckPoint,
                                  kStartWaitHintMs);
    };

    startProgress();
    try {
        CreateDataFolder();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Ferrolink: %s\n", e.what());
    }
    startProgress();
    TServerDataModule dataModule(DataFolderPath());
    startProgress();
    const auto logQuietly = [&](const std::string& text) {
        try {
            dataModule.LogToRequestLog(text);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Ferrolink: %s\n", e.what());
        }
    };
    if (!warning.empty()) {
        std::fprintf(stderr, "Ferrolink: %s\n", warning.c_str());
        logQuietly(warning);
    }

    startProgress();
    RepairAfterCrash(dataModule.DataFolder(), startedAt, logQuietly);
    dataModule.StartServer();
    reportStatus(TServiceState::ssRunning);
    if (const auto port = dataModule.ListeningPort(); port != 0)
        std::printf("Ferrolink serves on port %u, data folder %s\n", unsigned{port},
                    dataModule.DataFolder().c_str());
    else
        std::printf("Ferrolink runs without a listener; see %slog.txt\n",
                    dataModule.DataFolder().c_str());
    std::fflush(stdout);

    ServiceLoopHooks hooks;
    hooks.waitForControl = waitForControl;
    hooks.reportStatus = [&](TServiceState state) { reportStatus(state); };
    hooks.tick = [&] {
        try {
            dataModule.Timer1Timer();
        } catch (const std::exception& e) {
            logQuietly(std::string("Error ") + e.what());
        }
    };
    RunServiceLoop(hooks, dataModule.CreatedAt() + TServerDataModule::Timer1Interval,
                   TServerDataModule::Timer1Interval);

    reportStatus(TServiceState::ssStopPending, 1);
    dataModule.StopServer();
    reportStatus(TServiceState::ssStopped);
    return 0;
}

// Request and reply texts of several megabytes come and go with every
// database or file exchange. Served from the heap and kept there once freed,
// the next request reuses memory already mapped instead of faulting in
// fresh pages of a new mapping, which costs more than the work on them.
// Few heaps are shared by all threads: with one heap per worker thread each
// would keep its own megabytes of freed buffers.
void KeepLargeBuffersMapped() {
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

} // namespace

int main(int argc, char** argv) {
    // The work on a received database, in a child process of the service
    // (db_file_work.h); not a switch for people.
    if (argc == 3 && argv[1] == kDbFileWorkSwitch)
        return DbFileWorkMain(3, argv[2]);
    KeepLargeBuffersMapped();
    Switches switches;
    if (!ParseSwitches(argc, argv, switches))
        return 2;
    try {
        switch (switches.mode) {
        case Mode::Install:
            return Install(switches);
        case Mode::Uninstall:
            return Uninstall(switches);
        case Mode::Run:
            return RunService();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Ferrolink: %s\n", e.what());
    }
    return 1;
}
