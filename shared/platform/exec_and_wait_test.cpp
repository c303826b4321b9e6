/*
 * Tests SplitCommandLine against the Windows quoting rules. It then tests ExecAndWait and
 * RunAndCollectOutput by running /bin/sh scripts written into a temporary folder. The scripts
 * report what they saw through files or exit codes: arguments, standard input, open descriptors,
 * process group, current folder and environment. Helpers poll those files and /proc to tell when a
 * process has started or ended. The time-limit tests cover a program that ends on SIGTERM and one
 * that ignores it, whose own child must still be ended with the group.
 */
#include "shared/platform/exec_and_wait.h"
#include "test_support.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace ferro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The script gets owner read, write and execute and nothing else, so it can be run directly as a
// program.
std::string WriteScript(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until the file holds a whole line; its text without the line break.
std::string AwaitLine(const std::string& path) {
    // Polls every 10 ms for up to 60 s. An empty result means no whole line appeared in time.
    for (auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
        const std::string text = ReadText(path);
        if (!text.empty() && text.back() == '\n')
            return text.substr(0, text.size() - 1);
    }
    return {};
}

// True once the process is gone or only a zombie of a parent other than us.
bool Ended(const std::string& pid) {
    // The third field of the stat file is the state letter. A file that cannot be read means the
    // process is gone; "Z" means it has ended and only waits to be collected.
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string field;
    return !(stat >> field >> field >> field) || field == "Z";
}

bool EndsWithin(const std::string& pid, std::chrono::milliseconds limit) {
    for (auto until = Clock::now() + limit; Clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
        // Unlike Ended, this counts a zombie as still present, because its /proc entry stays until
        // its parent collects it.
        if (!std::filesystem::exists("/proc/" + pid))
            return true;
    }
    return false;
}

// Each case pairs a command-line text with the exact arguments it must give.
TEST(SplitCommandLine, FollowsTheWindowsRules) {
    const struct {
        const char* params;
        std::vector<std::string> arguments;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  lead  trail  ", {"lead", "trail"}},
        {R"("two words" x)", {"two words", "x"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("" x "")", {"", "x", ""}},
        {R"(C:\Temp\ \\server\share)", {R"(C:\Temp\)", R"(\\server\share)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("C:\Program Files\\" next)", {R"(C:\Program Files\)", "next"}},
        {R"("say ""hi"" now" x)", {R"(say "hi" now)", "x"}},
        {R"("open ended)", {"open ended"}},
        {"line\nbreak", {"line\nbreak"}},
        {R"($HOME ; * `x` |)", {"$HOME", ";", "*", "`x`", "|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(SplitCommandLine(c.params), c.arguments);
    }
}

TEST(ExecAndWait, ReturnsTheExitCode) {
    const struct {
        const char* exe;
        const char* params;
        int result;
    } cases[] = {
        {"/bin/sh", R"(-c "exit 0")", 0},
        {"/bin/sh", R"(-c "exit 7")", 7},
        {"sh", R"(-c "exit 255")", 255},       // found through PATH
        {"/bin/sh", R"(-c "kill -9 $$")", -1}, // ended by a signal
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.exe) + " " + c.params);
        EXPECT_EQ(ExecAndWait(c.exe, true, c.params, false), c.result);
    }
}

TEST(ExecAndWait, AProgramThatCannotStartGivesMinusOne) {
    TempDir dir;
    const std::string notExecutable = dir.path() + "/data.txt";
    std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
    // A missing path, a name absent from PATH, a file without execute permission, a folder and an
    // empty name must all fail to start, with and without waiting.
    for (const std::string& exe : {dir.path() + "/missing", std::string("ferro-no-such-program"),
                                   notExecutable, dir.path(), std::string()}) {
        SCOPED_TRACE(exe);
        EXPECT_EQ(ExecAndWait(exe, true, "", false), -1);
        EXPECT_EQ(ExecAndWait(exe, false, "", false), -1);
    }
}

TEST(ExecAndWait, ArgumentsReachTheProgramExactly) {
    TempDir dir;
    const std::string out = dir.path() + "/args";
    const std::string script = WriteScript(
        dir, "args.sh", "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > '" + out + "'");
    const std::string longArgument(5000, 'x');

    // The same script runs twice: first with a command line to split, then with arguments passed
    // one by one, which are taken as they are.
    EXPECT_EQ(ExecAndWait(script, true,
                          R"(plain "two words" "say \"hi\"" C:\dir\ "end\\" "" $HOME;*)"
                          " " +
                              longArgument,
                          false),
              0);
    // Backslashes before a blank stay, "end\\" before the closing quote becomes one backslash, ""
    // gives an empty argument, and $HOME;* arrives unexpanded.
    EXPECT_EQ(ReadText(out), "<plain>\n<two words>\n<say \"hi\">\n<C:\\dir\\>\n<end\\>\n<>\n"
                             "<$HOME;*>\n<" +
                                 longArgument + ">\n");

    EXPECT_EQ(
        ExecAndWait(script, true, std::vector<std::string>{"a \"b\"", "", "\\\"", "`id`"}, true),
        0);
    EXPECT_EQ(ReadText(out), "<a \"b\">\n<>\n<\\\">\n<`id`>\n");
}

TEST(ExecAndWait, TheProgramGetsItsOwnGroupNullInputAndNoOtherDescriptors) {
    TempDir dir;
    // Exit codes 2 to 6 each name one failed check. They are, in order: standard input is
    // /dev/null, the descriptor number given as $1 is not open, the fifth stat field (process
    // group) equals the script's own pid, the current folder is the caller's, and the environment
    // variable came through.
    const std::string script =
        WriteScript(dir, "env.sh",
                    R"sh([ "$(readlink /proc/$$/fd/0)" = /dev/null ] || exit 2
[ -e "/proc/$$/fd/$1" ] && exit 3
[ "$(cut -d' ' -f5 /proc/$$/stat)" = "$$" ] || exit 4
[ "$(pwd)" = "$2" ] || exit 5
[ "$FERRO_EXEC_PROBE" = inherited ] || exit 6
exit 0)sh");
    // A descriptor the caller left open to children.
    const int leftOpen = ::open(script.c_str(), O_RDONLY);
    ASSERT_GE(leftOpen, 0);
    ::setenv("FERRO_EXEC_PROBE", "inherited", 1);
    const std::string folder = std::filesystem::current_path().string();
    EXPECT_EQ(ExecAndWait(script, true, std::vector<std::string>{std::to_string(leftOpen), folder},
                          false),
              0);
    ::unsetenv("FERRO_EXEC_PROBE");
    ::close(leftOpen);
}

TEST(ExecAndWait, EndsTheProcessGroupAtTheTimeLimit) {
    // Far below the program's own time, which only a hang reaches.
    auto start = Clock::now();
    // The sleep only ends early through SIGTERM, so just the time limit and a short wait should
    // pass before the call returns.
    EXPECT_EQ(ExecAndWait("/bin/sleep", true, "120", false, 300ms), -1);
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_LT(Clock::now() - start, 60s);

    // A program that ignores SIGTERM and leaves a child of its own. It shows
    // that it is ready (SIGTERM ignored, the child started) by writing the
    // child's pid; a loaded machine may not let it get there within the time
    // limit, and then the time limit doubles.
    TempDir dir;
    const std::string pidFile = dir.path() + "/pid";
    // The script ignores SIGTERM, starts a sleep in the background, writes its pid and waits. Only
    // the SIGKILL sent to the whole group after the grace period ends both.
    const std::string script = WriteScript(
        dir, "stubborn.sh", "trap '' TERM\nsleep 120 &\necho $! > '" + pidFile + "'\nwait\nexit 0");
    std::string grandchild;
    Clock::duration took{};
    // Retries with the limit doubled (300 ms, 600 ms, and so on) until the script got as far as
    // writing the pid, staying below 60 s.
    for (auto limit = 300ms; grandchild.empty() && limit < 60s; limit *= 2) {
        std::filesystem::remove(pidFile);
        start = Clock::now();
        EXPECT_EQ(ExecAndWait(script, true, "", false, limit), -1);
        took = Clock::now() - start;
        const std::string text = ReadText(pidFile);
        if (!text.empty() && text.back() == '\n')
            grandchild = text.substr(0, text.size() - 1);
    }
    ASSERT_FALSE(grandchild.empty());
    EXPECT_GE(took, 2s); // the grace after SIGTERM
    EXPECT_LT(took, 60s);
    // The grandchild's parent was the killed script, so after SIGKILL it either disappears or
    // lingers as another parent's zombie; Ended accepts both.
    for (auto until = Clock::now() + 60s; !Ended(grandchild) && Clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(Ended(grandchild));
}

TEST(ExecAndWait, WithoutWaitingReturnsAtOnceAndLeavesNoZombie) {
    TempDir dir;
    const std::string pidFile = dir.path() + "/pid";
    const std::string go = dir.path() + "/go";
    // It ends when told to (or after two minutes).
    const std::string script =
        WriteScript(dir, "quick.sh",
                    "echo $$ > '" + pidFile + "'\ni=0\nwhile [ ! -e '" + go +
                        "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\nexit 3");
    // Without waiting, the call returns 0 while the script still loops. The go file later lets it
    // exit with 3, a code nobody here reads.
    EXPECT_EQ(ExecAndWait(script, false, "", false), 0);
    // It returned while the program still runs.
    const std::string pid = AwaitLine(pidFile);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(Ended(pid));
    WriteFile(go, "");
    // Our child: it stays a zombie in /proc until it has been collected.
    EXPECT_TRUE(EndsWithin(pid, 60s));
}

TEST(RunAndCollectOutput, CollectsBothStreamsAndTheExitCode) {
    TempDir dir;
    const std::string script =
        WriteScript(dir, "talk.sh", "echo out\necho err >&2\necho \"$1\"\nexit 4");
    // Both streams go to the same memory file, so their lines appear in the order written.
    const ProgramOutput result = RunAndCollectOutput(script, {"two words"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.output, "out\nerr\ntwo words\n");

    // A name without "/" is found through PATH; the output kept is bounded.
    const ProgramOutput large = RunAndCollectOutput("sh", {"-c", "head -c 100000 /dev/zero"});
    // 100000 zero bytes are written, but only the first kMaxCollectedOutput of them are kept.
    EXPECT_EQ(large.exitCode, 0);
    EXPECT_EQ(large.output, std::string(kMaxCollectedOutput, '\0'));

    try {
        RunAndCollectOutput(dir.path() + "/missing", {});
        ADD_FAILURE() << "ran";
    } catch (const std::system_error& e) {
        // A failed start surfaces as std::system_error carrying the errno of the start, here
        // ENOENT.
        EXPECT_EQ(e.code().value(), ENOENT);
    }
}

TEST(RunAndCollectOutput, TellsATimeLimitFromASignal) {
    // Both give -1; only the program that ran past the limit timed out.
    const ProgramOutput slow = RunAndCollectOutput("sleep", {"60"}, 300ms);
    EXPECT_EQ(slow.exitCode, -1);
    EXPECT_TRUE(slow.timedOut);

    // A program killed by a signal within the limit also gives -1, but timedOut stays false.
    const ProgramOutput killed = RunAndCollectOutput("sh", {"-c", "kill -KILL $$"});
    EXPECT_EQ(killed.exitCode, -1);
    EXPECT_FALSE(killed.timedOut);
}

} // namespace
} // namespace ferro
