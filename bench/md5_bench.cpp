// GetFileMD5 against md5sum on the same 256 MB file, warm in the page cache.
//
//   md5_bench [file]
//
// Creates the file (in a fresh temporary folder unless a path is given; an
// existing file is never overwritten), times both best of three, prints the
// times and the ratio, and removes the file again.

#include "shared/platform/md5.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp so md5sum runs with this process's environment.
extern char** environ;

namespace {

// 256 << 20 = 268,435,456 bytes, written as 256 blocks of 1 MiB.
constexpr std::size_t kFileSize = std::size_t{256} << 20;
constexpr int kRounds = 3;
constexpr double kGoal = 1.1;

// Removes a file or an empty folder that the benchmark made when it ends.
class Cleanup {
public:
    // An empty path does nothing, as for the folder when a file path is given on the command line.
    explicit Cleanup(std::string path) : path_(std::move(path)) {}
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    ~Cleanup() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove(path_, ec);
    }

private:
    std::string path_;
};

void WriteTestFile(const std::string& path) {
    // O_EXCL fails on an existing path, so a given file is never overwritten; the throw comes
    // before the file's Cleanup exists, so that file is not removed either.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot create " + path);
    std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
    // The seed of the shift-and-xor steps below, which fill every word with varying data; from a
    // nonzero state these steps never reach zero.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    bool ok = true;
    for (std::size_t written = 0; ok && written < kFileSize;) {
        for (std::uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const std::size_t bytes = block.size() * sizeof(std::uint64_t);
        // A short write counts as a failure and ends the loop.
        ok = ::write(fd, block.data(), bytes) == static_cast<ssize_t>(bytes);
        written += bytes;
    }
    // errno is saved because close may change it.
    const int error = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        throw std::system_error(error, std::generic_category(), "cannot write " + path);
    }
}

// The digest that md5sum prints for the file, upper-case.
std::string Md5sum(const std::string& path) {
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of md5sum except the copy dup2 makes onto its stdout, which
    // does not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::string program = "md5sum";
    std::string fileArgument = path;
    // posix_spawnp takes non-const char pointers, hence the modifiable string copies.
    char* argv[] = {program.data(), fileArgument.data(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The write end is already closed here, so read returns 0 once md5sum exits.
    if (error != 0) {
        ::close(pipeFds[0]);
        throw std::system_error(error, std::generic_category(), "cannot start md5sum");
    }
    std::string output;
    char buffer[256];
    // Reads to end of file; EINTR retries, any other error stops with what was read so far.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // md5sum prints the 32 hex digits first, then the name; a failed exit or shorter output
    // throws.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.size() < 32)
        throw std::runtime_error("md5sum failed");
    std::string digest = output.substr(0, 32);
    // Upper-cased so it compares equal to GetFileMD5's digest in the checks below.
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return digest;
}

// The best time of the rounds, in seconds; every round must give `expected`.
double BestOf(const std::function<std::string()>& run, const std::string& expected) {
    // 1e300 exceeds any time, so the first round sets the minimum.
    double best = 1e300;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string digest = run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Every timed round is checked, not only the first.
        if (digest != expected)
            throw std::runtime_error("digests differ: " + digest + " / " + expected);
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::string folder;
        std::string path;
        if (argc > 1) {
            path = argv[1];
        } else {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "ferro-md5-bench-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr)
                throw std::system_error(errno, std::generic_category(), "mkdtemp");
            folder = pattern;
            path = folder + "/data.bin";
        }
        // Declared before fileCleanup, so destroyed after it: the file is removed before its
        // folder.
        const Cleanup folderCleanup(folder);
        WriteTestFile(path);
        const Cleanup fileCleanup(path);

        // One run of each reads the file into the page cache and gives the
        // digest the timed runs must match.
        const std::string expected = ferro::GetFileMD5(path);
        // One untimed run of each warms the page cache and checks that both agree.
        if (Md5sum(path) != expected)
            throw std::runtime_error("GetFileMD5 and md5sum disagree");

        const double ours = BestOf([&] { return ferro::GetFileMD5(path); }, expected);
        const double reference = BestOf([&] { return Md5sum(path); }, expected);
        const double ratio = ours / reference;
        std::printf("file          %zu MB\n", kFileSize >> 20);
        std::printf("GetFileMD5    %.3f s (best of %d)\n", ours, kRounds);
        std::printf("md5sum        %.3f s (best of %d)\n", reference, kRounds);
        std::printf("ratio         %.3f (goal at most %.1f): %s\n", ratio, kGoal,
                    ratio <= kGoal ? "met" : "NOT met");
        // Exit code 0 when the goal is met, 1 when not, 2 on any error.
        return ratio <= kGoal ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "md5_bench: %s\n", e.what());
        return 2;
    }
}
