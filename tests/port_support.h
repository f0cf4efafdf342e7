// What the port's tests share: the built port copied into a folder of its own and started
// from elsewhere, as this machine starts it; and waits with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archives.h"

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path);
std::string Replaced(std::string text, const std::string& from, const std::string& to);
bool IsRoot();

// How long another process may take to do what a test waits for, on a machine as loaded as
// any: past it, the wait is a failure.
constexpr auto Patience = std::chrono::seconds(120);

// The text of a file that another process writes whole (by a rename), once it is there; empty,
// and a failure, if it never comes.
std::string Awaited(const fs::path& path);
// Waits until a process runs the program named (as /proc shows it, with its newline); a
// failure if it does not in time.
void AwaitProgram(pid_t process, const std::string& comm);

struct Ran {
    int status;  // the exit status, or -1 when it did not exit
    std::string out, err;
};

// Runs a shell command line in a folder, its output sent to files (top/out and top/err).
Ran Shell(const fs::path& top, const fs::path& directory, const std::string& line);
// The prefix that runs a command as a user other than root: as root, the nobody user; as
// anyone else, that user.
std::string AsUser();

// Ends a process that the test started, by its id, whatever way the test ends, and reaps it
// where it is the test's own child.
struct Ending {
    pid_t process;
    ~Ending() {
        if (process <= 0) return;
        kill(process, SIGTERM);
        waitpid(process, nullptr, 0);
    }
};

// The words that start the port at path on this machine: for a port built for another
// processor, the emulator's first (QUORVANE_EMULATOR, empty otherwise). A library to preload is
// handed to the port through the emulator's own option, not loaded into the emulator.
std::vector<std::string> Starting(const std::string& path, const std::string& preload = "");
bool Emulated();
// The same as a shell command line, each word quoted; a native preload comes first.
std::string StartingLine(const std::string& path, const std::string& preload = "");

// Where the port runs under an emulator: the assignment of GCONV_PATH that gives its C library
// the target's own character set converters, as "GCONV_PATH='...' "; else empty.
std::string TargetConverters();
// Replaces this process with the port at path, started as Starting says, given arguments and
// the environment (this process's own where none is given).
[[noreturn]] void ExecPort(const std::string& path, std::vector<std::string> arguments = {},
                           char* const* environment = environ);
// Why the built port cannot be started as Starting says (an emulator that is not there, say),
// or 0 where it can. Asked once.
int StartFails();

// The port's hint where its own folder holds no archive, after the folder's name.
#define Hint "(give the host's folder: quorvane FOLDER)\n"

// A locale compiled for the test, from the machine's locale sources, into a folder of the
// test's own: the assignments that put a command in it (LOCPATH, LC_ALL), or empty where it
// could not be made.
std::string CompiledLocale(const fs::path& top, const std::string& source, const std::string& charmap);

// How many times the record of the fault library holds a letter.
std::size_t Met(const fs::path& record, char letter);
// A file of the test's own where the fault library records what the port met, and the
// assignment that tells the port of it.
std::string Recording(const fs::path& record, const char* fault = "");
// Locks the marker byte of an archive as another program would, until the descriptor returned
// is closed; -1 where it cannot.
int HoldMarker(const fs::path& archive);

// A folder of the host's with the port in it, another one to start it from, and the text a
// test expects with {home} standing for the host's folder.
class PortIn : public ::testing::Test {
protected:
    void SetUp() override {
        // The build names how this machine starts the port: a port it cannot start is a fault.
        ASSERT_EQ(StartFails(), 0) << "the port cannot be started here: " << std::strerror(StartFails());
        ASSERT_NO_THROW({
            top = FreshFolder("quorvane-port-");
            home = top / u8"Host Игры";
            elsewhere = top / "elsewhere";
            fs::create_directories(home);
            fs::create_directories(elsewhere);
            fs::copy_file(QUORVANE_PORT, home / "quorvane");
        }) << "the test's own folders could not be made";
    }
    void TearDown() override {
        if (top.empty()) return;
        EXPECT_FALSE(fs::exists(elsewhere / "preload.big")) << "used the current directory";
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    // Runs the port with the arguments given, after a prefix (a command that starts it, or
    // assignments for it), with a library preloaded into it if one is given.
    Ran RunPort(const std::string& arguments, const std::string& prefix = "", const std::string& preload = "") {
        return Shell(top, elsewhere, prefix + StartingLine((home / "quorvane").string(), preload) + Expand(arguments));
    }
    // The same, with standard output and error in files of their own, for a run in the
    // background while the test goes on in the foreground.
    Ran RunPortFrom(const std::string& arguments, const std::string& prefix, const std::string& preload) {
        const fs::path out = top / "background.out", err = top / "background.err";
        const Ran ran = Shell(top, elsewhere, prefix + StartingLine((home / "quorvane").string(), preload) +
                                                  Expand(arguments) + " > '" + out.string() + "' 2> '" + err.string() + "'");
        return {ran.status, ReadText(out), ReadText(err)};
    }
    std::string Expand(const std::string& text) const { return Replaced(text, "{home}", home.string()); }

    // Runs the port with out as its standard output and err as its standard error (the file
    // top/err where err is -1), in the locale Shell gives it, under a file-size limit if one is
    // given; its wait status once it has ended.
    int RunPortOn(int out, int err = -1, const rlimit* fileSize = nullptr) {
        const pid_t child = fork();
        if (child == 0) {
            dup2(out, STDOUT_FILENO);
            dup2(err >= 0 ? err : open((top / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
            if (fileSize) setrlimit(RLIMIT_FSIZE, fileSize);
            setenv("LC_ALL", "C.UTF-8", 1);
            ExecPort((home / "quorvane").string());
        }
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    }

    fs::path top, home, elsewhere;
};
