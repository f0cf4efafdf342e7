// What the port's tests share: starting the port as this machine can, in folders of the
// test's own, and waiting for what other processes do.
#include "port_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

// A file that is missing or cannot be opened reads as an empty string and raises no failure;
// AwaitProgram and Met rely on that. Binary mode keeps each byte as it was written.
std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the text just put in, so a replacement that itself holds from is
    // not replaced again. from must not be empty, as an empty string is found at each position.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

bool IsRoot() { return geteuid() == 0; }

std::string Awaited(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << path << " was not written in " << Patience.count() << " s";
            return "";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadText(path);
}

void AwaitProgram(pid_t process, const std::string& comm) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    // A process that has ended and been reaped has no comm file: it reads as empty, and the wait
    // runs on to its deadline.
    while (ReadText("/proc/" + std::to_string(process) + "/comm") != comm) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "process " << process << " did not become " << comm << " in " << Patience.count() << " s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Ran Shell(const fs::path& top, const fs::path& directory, const std::string& line) {
    // Redirections in the line itself come after these, and win. A UTF-8 locale, whatever the
    // test's own, for the names that the messages show.
    const std::string command = "cd '" + directory.string() + "' && { export LC_ALL=C.UTF-8; " + line + "; } > '" +
                                (top / "out").string() + "' 2> '" + (top / "err").string() + "'";
    // The paths stand in single quotes on the command line, so neither may hold one itself.
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(top / "out"), ReadText(top / "err")};
}

std::string AsUser() { return IsRoot() ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- " : ""; }

std::vector<std::string> Starting(const std::string& path, const std::string& preload) {
    std::vector<std::string> words;
    std::istringstream emulator(QUORVANE_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
    // A preload is added here only behind an emulator. A native one is left out of the words, and
    // StartingLine puts it in front of them as an assignment.
    if (!words.empty() && !preload.empty()) words.insert(words.end(), {"-E", "LD_PRELOAD=" + preload});
    words.push_back(path);
    return words;
}

bool Emulated() { return std::string_view(QUORVANE_EMULATOR).size() > 0; }

std::string TargetConverters() {
    return std::string_view(QUORVANE_GCONV).empty() ? "" : "GCONV_PATH='" QUORVANE_GCONV "' ";
}

std::string StartingLine(const std::string& path, const std::string& preload) {
    std::string line = !Emulated() && !preload.empty() ? "LD_PRELOAD='" + preload + "' " : "";
    for (const std::string& word : Starting(path, preload)) line += "'" + word + "' ";
    return line;
}

void ExecPort(const std::string& path, std::vector<std::string> arguments, char* const* environment) {
    std::vector<std::string> words = Starting(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here to the execve.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), environment);
    // Reached only where execve failed. _exit leaves without flushing the buffers or running the
    // exit handlers that a forked child has from its parent.
    _exit(127);
}

int StartFails() {
    static const int error = [] {
        int report[2];
        // Both ends close on a successful exec, so the parent then reads end of file; a failed
        // exec leaves the write end open for the child to send its errno.
        if (pipe2(report, O_CLOEXEC) != 0) return errno;
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            const std::vector<std::string> words = Starting(QUORVANE_PORT);
            std::vector<char*> argv;
            for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(const_cast<char*>("--version"));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            const int failed = errno;
            if (write(report[1], &failed, sizeof failed) < 0) _exit(126);
            _exit(127);
        }
        // The parent's own write end must be closed before the read, or the read would wait for
        // ever after a successful exec.
        close(report[1]);
        int failed = 0;
        // Nothing read means that the exec took place, and counts as 0.
        if (read(report[0], &failed, sizeof failed) != sizeof failed) failed = 0;
        close(report[0]);
        waitpid(child, nullptr, 0);
        return failed;
    }();
    return error;
}

std::size_t Met(const fs::path& record, char letter) {
    const std::string recorded = ReadText(record);
    return static_cast<std::size_t>(std::count(recorded.begin(), recorded.end(), letter));
}

std::string Recording(const fs::path& record, const char* fault) {
    return "QUORVANE_FAULT=" + std::string(fault) + " QUORVANE_FAULT_RECORD='" + record.string() + "' ";
}

int HoldMarker(const fs::path& archive) {
    const int held = open(archive.c_str(), O_RDWR | O_CLOEXEC);
    // The fields not set below stay zero, as an open file description lock requires of l_pid.
    struct flock marker = {};
    marker.l_type = F_WRLCK;
    marker.l_whence = SEEK_SET;
    marker.l_start = 700;
    marker.l_len = 1;
    // The lock belongs to the open file description, not to the process: closing another
    // descriptor of the archive in this process does not drop it. F_OFD_SETLK does not wait, so a
    // byte that is already locked gives -1 at once.
    if (held >= 0 && fcntl(held, F_OFD_SETLK, &marker) == 0) return held;
    if (held >= 0) close(held);
    return -1;
}

std::string CompiledLocale(const fs::path& top, const std::string& source, const std::string& charmap) {
    const fs::path folder = top / "locales";
    const std::string name = source + "." + charmap;
    fs::create_directories(folder);
    // Warnings of the locale's sources make the status 1 with the locale made all the same.
    const std::string command = "localedef -c -i " + source + " -f " + charmap + " '" + (folder / name).string() +
                                "' > '" + (top / "localedef.log").string() + "' 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
    // The compiled LC_CTYPE decides, not the status of localedef.
    if (!fs::exists(folder / name / "LC_CTYPE")) return "";
    return "LOCPATH='" + folder.string() + "' LC_ALL=" + name + " " + TargetConverters();
}
