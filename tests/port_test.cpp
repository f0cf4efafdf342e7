// The built Linux port, copied into a folder of its own and started from elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <libintl.h>
#include <locale.h>
#include <map>
#include <optional>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "archives.h"
#include "version.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

bool IsRoot() { return geteuid() == 0; }

// How long another process may take to do what a test waits for, on a machine as loaded as
// any: past it, the wait is a failure.
constexpr auto Patience = std::chrono::seconds(120);

// The text of a file that another process writes whole (by a rename), once it is there; empty,
// and a failure, if it never comes.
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

// Waits until a process runs the program named (as /proc shows it, with its newline); a
// failure if it does not in time.
void AwaitProgram(pid_t process, const std::string& comm) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (ReadText("/proc/" + std::to_string(process) + "/comm") != comm) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "process " << process << " did not become " << comm << " in " << Patience.count() << " s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct Ran {
    int status;  // the exit status, or -1 when it did not exit
    std::string out, err;
};

// Runs a shell command line in a folder, its output sent to files (top/out and top/err).
Ran Shell(const fs::path& top, const fs::path& directory, const std::string& line) {
    // Redirections in the line itself come after these, and win. A UTF-8 locale, whatever the
    // test's own, for the names that the messages show.
    const std::string command = "cd '" + directory.string() + "' && { export LC_ALL=C.UTF-8; " + line + "; } > '" +
                                (top / "out").string() + "' 2> '" + (top / "err").string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(top / "out"), ReadText(top / "err")};
}

// The prefix that runs a command as a user other than root: as root, the nobody user; as
// anyone else, that user.
std::string AsUser() { return IsRoot() ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- " : ""; }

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
std::vector<std::string> Starting(const std::string& path, const std::string& preload = "") {
    std::vector<std::string> words;
    std::istringstream emulator(QUORVANE_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
    if (!words.empty() && !preload.empty()) words.insert(words.end(), {"-E", "LD_PRELOAD=" + preload});
    words.push_back(path);
    return words;
}

bool Emulated() { return std::string_view(QUORVANE_EMULATOR).size() > 0; }

// The same as a shell command line, each word quoted; a native preload comes first.
std::string StartingLine(const std::string& path, const std::string& preload = "") {
    std::string line = !Emulated() && !preload.empty() ? "LD_PRELOAD='" + preload + "' " : "";
    for (const std::string& word : Starting(path, preload)) line += "'" + word + "' ";
    return line;
}

// Replaces this process with the port at path, started as Starting says, given arguments and
// the environment (this process's own where none is given).
[[noreturn]] void ExecPort(const std::string& path, std::vector<std::string> arguments = {},
                           char* const* environment = environ) {
    std::vector<std::string> words = Starting(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), environment);
    _exit(127);
}

// Why the built port cannot be started as Starting says (an emulator that is not there, say),
// or 0 where it can. Asked once.
int StartFails() {
    static const int error = [] {
        int report[2];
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
        close(report[1]);
        int failed = 0;
        if (read(report[0], &failed, sizeof failed) != sizeof failed) failed = 0;
        close(report[0]);
        waitpid(child, nullptr, 0);
        return failed;
    }();
    return error;
}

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

struct Row {
    const char* name;
    const char* arguments;
    std::optional<std::size_t> length;  // no value: no archive
    unsigned char before, after;
    int status;
    const char* out;
    const char* err;  // what standard error starts with
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Port : public PortIn, public ::testing::WithParamInterface<Row> {};

TEST_P(Port, SaysWhatItDidAndTouchesOnlyTheMarker) {
    const Row& row = GetParam();
    if (row.length) WriteFile(home / "preload.big", Archive(*row.length, row.before));

    const Ran ran = RunPort(row.arguments);

    EXPECT_EQ(ran.status, row.status);
    if (std::string(row.out).ends_with("...")) {
        EXPECT_TRUE(ran.out.starts_with(std::string(row.out, std::strlen(row.out) - 3))) << ran.out;
    } else {
        EXPECT_EQ(ran.out, Expand(row.out));
    }
    EXPECT_TRUE(ran.err.starts_with(Expand(row.err))) << ran.err;
    if (row.length) {
        EXPECT_EQ(ReadFile(home / "preload.big"), Archive(*row.length, row.after));
    } else {
        EXPECT_FALSE(fs::exists(home / "preload.big")) << "an archive was made";
    }
}

// Where no FOLDER was given and the binary's own folder holds no archive.
#define Hint "(give the host's folder: quorvane FOLDER)\n"

INSTANTIATE_TEST_SUITE_P(
    Runs, Port,
    ::testing::Values(
        Row{"Installed", "", 4096, 0x00, 0x64, 0, "Quorvane: Popups uninstalled\n", ""},
        Row{"Uninstalled", "", 4096, 0x64, 0x00, 0, "Quorvane: Popups restored\n", ""},
        Row{"OtherValue", "", 4096, 0x41, 0x41, 0, "Quorvane: marker byte 0x41 left alone (neither 0x00 nor 0x64)\n", ""},
        Row{"LowValue", "", 4096, 0x07, 0x07, 0, "Quorvane: marker byte 0x07 left alone (neither 0x00 nor 0x64)\n", ""},
        Row{"NoMarker", "", 700, 0, 0, 0, "Quorvane: no marker byte (archive of 700 bytes or fewer), left alone\n", ""},
        Row{"NoArchive", "", {}, 0, 0, 1, "", "quorvane: no preload.big in '{home}' " Hint},
        Row{"FolderGiven", "'{home}'", 4096, 0x00, 0x64, 0, "Quorvane: Popups uninstalled\n", ""},
        Row{"FolderGivenAfterOptionsEnd", "-- '{home}'", 4096, 0x64, 0x00, 0, "Quorvane: Popups restored\n", ""},
        Row{"FolderGivenWithoutArchive", "'{home}/..'", 4096, 0x00, 0x00, 1, "", "quorvane: no preload.big in '{home}/..'\n"},
        Row{"StatusOff", "--status", 4096, 0x64, 0x64, 0, "Quorvane: popups off (marker byte 0x64)\n", ""},
        Row{"StatusOn", "--status '{home}'", 4096, 0x00, 0x00, 0, "Quorvane: popups on (marker byte 0x00)\n", ""},
        Row{"StatusOther", "--status", 4096, 0xE4, 0xE4, 0, "Quorvane: marker byte 0xE4, neither on nor off\n", ""},
        Row{"StatusNoMarker", "--status", 701 - 1, 0, 0, 0, "Quorvane: no marker byte (archive of 700 bytes or fewer)\n", ""},
        Row{"StatusNoArchive", "--status", {}, 0, 0, 1, "", "quorvane: no preload.big in '{home}' " Hint},
        Row{"Help", "--help", 4096, 0x00, 0x00, 0, "Usage: quorvane [OPTION]... [FOLDER]\n...", ""},
        Row{"ShortHelp", "-h '{home}'", 4096, 0x00, 0x00, 0, "Usage: quorvane [OPTION]... [FOLDER]\n...", ""},
        Row{"HelpWithoutArchive", "--help", {}, 0, 0, 0, "Usage: quorvane [OPTION]... [FOLDER]\n...", ""},
        Row{"Version", "--version", 4096, 0x00, 0x00, 0,
            "quorvane (Quorvane) " QUORVANE_VERSION "\n" QUORVANE_COPYRIGHT ".\nLicense MIT: ...", ""},
        Row{"UnknownOption", "--restore", 4096, 0x00, 0x00, 2, "", "quorvane: unrecognized option '--restore'\nTry 'quorvane --help'"},
        Row{"OptionGivenAnArgument", "--status=x", 4096, 0x00, 0x00, 2, "",
            "quorvane: option '--status' doesn't allow an argument\nTry 'quorvane --help'"},
        Row{"HelpGivenAnArgument", "--help=x", 4096, 0x00, 0x00, 2, "",
            "quorvane: option '--help' doesn't allow an argument\nTry 'quorvane --help'"},
        Row{"UnknownShortOption", "-x", {}, 0, 0, 2, "", "quorvane: invalid option -- 'x'\nTry 'quorvane --help'"},
        // --status has no short form.
        Row{"ShortStatus", "-s", 4096, 0x00, 0x00, 2, "", "quorvane: invalid option -- 's'\nTry 'quorvane --help'"},
        Row{"TwoFolders", "'{home}' '{home}/..'", 4096, 0x00, 0x00, 2, "", "quorvane: extra operand '{home}/..'\nTry"},
        // "$host" with host unset: not the root folder.
        Row{"EmptyFolder", "''", 4096, 0x00, 0x00, 2, "", "quorvane: FOLDER is empty\nTry 'quorvane --help'"},
        Row{"StatusOfEmptyFolder", "--status ''", 4096, 0x00, 0x00, 2, "", "quorvane: FOLDER is empty\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first wrong option is named, and only it: getopt's message is what a second reading of
// the options from the start says, and nothing after it.
TEST_F(PortIn, NamesTheFirstWrongOptionAlone) {
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    for (const auto& [arguments, named] : {std::pair{"-xs", "invalid option -- 'x'"}, {"-xy", "invalid option -- 'x'"},
                                           {"--status -x --bogus", "invalid option -- 'x'"},
                                           {"--bogus -x", "unrecognized option '--bogus'"}}) {
        const Ran ran = RunPort(arguments);
        EXPECT_EQ(ran.status, 2) << arguments;
        EXPECT_EQ(ran.err, "quorvane: " + std::string(named) + "\nTry 'quorvane --help' for more information.\n")
            << arguments;
    }
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x00));
}

// A FOLDER of any length, however its quoting grows it, ends standard error with a whole line
// that names the reason.
TEST_F(PortIn, LongestFolderIsNamedWhole) {
    for (const char* folder : {"\"$(printf '%*s' 100000 '' | tr ' ' a)\"", "\"$(printf '%*s' 30000 '' | tr ' ' '\\377')\""}) {
        const Ran ran = RunPort(folder);
        EXPECT_EQ(ran.status, 1) << folder;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << folder;
        EXPECT_TRUE(ran.err.starts_with("quorvane: cannot open '")) << ran.err.substr(0, 80);
        EXPECT_TRUE(ran.err.ends_with("': File name too long\n")) << ran.err.substr(ran.err.size() - std::min<std::size_t>(80, ran.err.size()));
    }
}

// A folder whose name looks like an option, after "--".
TEST_F(PortIn, FolderNamedLikeAnOption) {
    fs::create_directory(elsewhere / "-x");
    WriteFile(elsewhere / "-x" / "preload.big", Archive(4096, 0x00));

    const Ran ran = RunPort("-- -x");

    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n");
    EXPECT_EQ(ReadFile(elsewhere / "-x" / "preload.big"), Archive(4096, 0x64));
}

// File names in messages as coreutils shows them: bare when they can be, else quoted so that a
// message is one line and no escape sequence reaches the terminal; one slash between the folder
// and the archive; a missing folder and a link to nothing each named for what they are.
struct Named {
    const char* name;
    const char* folder;  // a printf format, in the folder the port is started from
    bool made;           // whether that folder exists
    const char* locale;
    const char* err;
};

void PrintTo(const Named& row, std::ostream* out) { *out << row.name; }

class NamedInMessages : public PortIn, public ::testing::WithParamInterface<Named> {};

// A locale compiled for the test, from the machine's locale sources, into a folder of the
// test's own: the assignments that put a command in it (LOCPATH, LC_ALL), or empty where it
// could not be made.
std::string CompiledLocale(const fs::path& top, const std::string& source, const std::string& charmap) {
    const fs::path folder = top / "locales";
    const std::string name = source + "." + charmap;
    fs::create_directories(folder);
    // Warnings of the locale's sources make the status 1 with the locale made all the same.
    const std::string command = "localedef -c -i " + source + " -f " + charmap + " '" + (folder / name).string() +
                                "' > '" + (top / "localedef.log").string() + "' 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
    if (!fs::exists(folder / name / "LC_CTYPE")) return "";
    return "LOCPATH='" + folder.string() + "' LC_ALL=" + name + " ";
}

TEST_P(NamedInMessages, AsCoreutilsQuotesThem) {
    const Named& row = GetParam();
    const std::string folder = "\"$(printf \"" + std::string(row.folder) + "\")\"";
    const Ran ran = Shell(top, elsewhere, (row.made ? "mkdir -p -- " + folder + " && " : std::string()) + "LC_ALL=" +
                                              row.locale + " " + StartingLine((home / "quorvane").string()) + folder);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, row.err);
}

const Named NamedRows[] = {
    Named{"Plain", "plain-name_1.0", true, "C.UTF-8", "quorvane: no preload.big in 'plain-name_1.0'\n"},
        Named{"TrailingSlashes", "plain-name//", true, "C.UTF-8", "quorvane: no preload.big in 'plain-name'\n"},
        Named{"Root", "/", true, "C.UTF-8", "quorvane: no preload.big in '/'\n"},
        Named{"EveryPlainPunctuationMark", "a%%+,-.:=@^_b", true, "C.UTF-8", "quorvane: no preload.big in 'a%+,-.:=@^_b'\n"},
        // The shell expands a leading tilde.
        Named{"Tilde", "~host", true, "C.UTF-8", "quorvane: no preload.big in '~host'\n"},
        Named{"Tab", "a\\tb", true, "C.UTF-8", "quorvane: no preload.big in 'a'$'\\t''b'\n"},
        // Between double quotes, the backtick would run a command when pasted.
        Named{"SingleQuoteAndBacktick", "it's \\`id\\`", true, "C.UTF-8", "quorvane: no preload.big in 'it'\\''s `id`'\n"},
        Named{"Space", "two words", true, "C.UTF-8", "quorvane: no preload.big in 'two words'\n"},
        Named{"SingleQuote", "it's", true, "C.UTF-8", "quorvane: no preload.big in \"it's\"\n"},
        Named{"SingleQuoteAndDollar", "it's \\$HOME", true, "C.UTF-8", "quorvane: no preload.big in 'it'\\''s $HOME'\n"},
        Named{"Newline", "new\\nline", true, "C.UTF-8", "quorvane: no preload.big in 'new'$'\\n''line'\n"},
        Named{"EscapeSequence", "\\033[31mred", true, "C.UTF-8", "quorvane: no preload.big in ''$'\\033''[31mred'\n"},
        // A shell would expand it between double quotes, and bash does in history expansion.
        Named{"Bang", "bang!", true, "C.UTF-8", "quorvane: no preload.big in 'bang!'\n"},
        Named{"SingleQuoteAndBang", "it's!", true, "C.UTF-8", "quorvane: no preload.big in 'it'\\''s!'\n"},
        Named{"TabFirst", "\\tstart", true, "C.UTF-8", "quorvane: no preload.big in ''$'\\t''start'\n"},
        Named{"InvalidInTheLocale", "caf\\351", true, "C.UTF-8", "quorvane: no preload.big in 'caf'$'\\351'\n"},
        Named{"Cyrillic", "\u0418\u0433\u0440\u044b", true, "C.UTF-8", "quorvane: no preload.big in '\u0418\u0433\u0440\u044b'\n"},
        Named{"CyrillicInTheCLocale", "\u0418\u0433\u0440\u044b", true, "C",
              "quorvane: no preload.big in ''$'\\320\\230\\320\\263\\321\\200\\321\\213'\n"},
        Named{"MissingFolder", "missing", false, "C.UTF-8",
              "quorvane: cannot find the folder 'missing': No such file or directory\n"},
        // Quoting it must not change the reason the system gave.
        Named{"MissingFolderWithAnInvalidByte", "caf\\351", false, "C.UTF-8",
              "quorvane: cannot find the folder 'caf'$'\\351': No such file or directory\n"},
};

INSTANTIATE_TEST_SUITE_P(Runs, NamedInMessages, ::testing::ValuesIn(NamedRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Each folder of the table that exists, as coreutils' own ls quotes it, in the C locale, in
// UTF-8, and in a locale of another character set where this machine has one. The port names a
// folder without its trailing slashes, so ls is given it so too.
class QuotedAsLs : public NamedInMessages {};

TEST_P(QuotedAsLs, ExactlyAsLsQuotesIt) {
    const Named& row = GetParam();
    const std::string folder = "\"$folder\"";
    const std::string made = "folder=$(printf \"" + std::string(row.folder) + "\") && mkdir -p -- \"$folder\" && "
                             "while [ \"$folder\" != / ] && [ \"${folder%/}\" != \"$folder\" ]; do folder=${folder%/}; "
                             "done && ";
    std::vector<std::string> locales{"LC_ALL=C ", "LC_ALL=C.UTF-8 "};
    // Under qemu the port's C library finds no compiled locale.
    if (!Emulated()) {
        locales.push_back(CompiledLocale(top, "de_DE", "ISO-8859-1"));
        ASSERT_FALSE(locales.back().empty()) << "de_DE.ISO-8859-1 could not be compiled: "
                                             << ReadText(top / "localedef.log");
    }
    for (const std::string& set : locales) {
        const Ran ls = Shell(top, elsewhere, made + set + "ls -d --quoting-style=shell-escape-always -- " + folder);
        const Ran port = Shell(top, elsewhere, made + set + StartingLine((home / "quorvane").string()) + folder);
        const std::string said = "quorvane: no preload.big in ";
        ASSERT_TRUE(port.err.starts_with(said)) << port.err;
        EXPECT_EQ(port.err.substr(said.size()), ls.out) << set;
    }
}

std::vector<Named> MadeFolders() {
    std::vector<Named> made;
    std::copy_if(std::begin(NamedRows), std::end(NamedRows), std::back_inserter(made), [](const Named& row) { return row.made; });
    return made;
}

INSTANTIATE_TEST_SUITE_P(Runs, QuotedAsLs, ::testing::ValuesIn(MadeFolders()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the C library says in a locale compiled into folder, as the port would be told it.
struct Words {
    std::string noSuchFile, isAFolder, unrecognized;
};

Words WordsIn(const fs::path& folder, const char* name) {
    setenv("LOCPATH", folder.c_str(), 1);
    const locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
    unsetenv("LOCPATH");
    if (!locale) return {};
    Words words{strerror_l(ENOENT, locale), strerror_l(EISDIR, locale), ""};
    const locale_t was = uselocale(locale);
    char said[256];
    std::snprintf(said, sizeof said, dgettext("libc", "%s: unrecognized option '%s%s'\n"), "quorvane", "--", "bogus");
    words.unrecognized = said;
    uselocale(was);
    freelocale(locale);
    return words;
}

// Where the user reads Russian, the system's words come in Russian and in Cyrillic letters
// (neither in English nor transliterated): a failure's reason, before the run and after it,
// and getopt's message.
TEST_F(PortIn, SaysTheSystemsWordsInTheUsersLanguage) {
    if (Emulated()) GTEST_SKIP() << "under qemu the port's C library finds no compiled locale";
    const std::string russian = CompiledLocale(top, "ru_RU", "UTF-8");
    ASSERT_FALSE(russian.empty()) << "ru_RU.UTF-8 could not be compiled: " << ReadText(top / "localedef.log");
    const Words words = WordsIn(top / "locales", "ru_RU.UTF-8");
    ASSERT_NE(words.noSuchFile, std::strerror(ENOENT)) << "the C library has no Russian here (libc-l10n)";
    fs::create_directories(home / "preload.big");

    // A name in ASCII alone needs no character types to be quoted: the reason's need them.
    const std::string missingFolder = (top / "missing").string();
    const Ran missing = RunPort("'" + missingFolder + "'", russian);
    const Ran folder = RunPort("", russian);
    const Ran option = RunPort("--bogus", russian);

    EXPECT_EQ(missing.err, "quorvane: cannot find the folder '" + missingFolder + "': " + words.noSuchFile + "\n");
    EXPECT_EQ(folder.err, Expand("quorvane: cannot open '{home}/preload.big': ") + words.isAFolder + "\n");
    EXPECT_EQ(option.err, words.unrecognized + "Try 'quorvane --help' for more information.\n");
}


TEST_F(PortIn, LinkToNothingIsNamedAsSuch) {
    fs::create_symlink(home / "gone.big", home / "preload.big");

    const Ran ran = RunPort("");

    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, Expand("quorvane: '{home}/preload.big' is a link to nothing\n"));
    EXPECT_FALSE(fs::exists(home / "gone.big")) << "an archive was made";
}

// FOLDER "/": the archive there is named "/preload.big", never "//preload.big", in what the
// port asks of the system as in what it says. The system is watched, not changed: the
// machine's root is left as it is.
TEST_F(PortIn, ArchiveInTheRootFolderIsNamedWithOneSlash) {
    if (std::system("command -v strace > /dev/null") != 0) GTEST_SKIP() << "no strace here";
    const Ran ran = RunPort("/", "strace -f -qq -e signal=none -e trace=%file,%desc -o '" + (top / "trace").string() + "' ");

    const std::string trace = ReadText(top / "trace");
    EXPECT_NE(trace.find("\"/preload.big\""), std::string::npos) << trace;
    EXPECT_EQ(trace.find("//preload.big"), std::string::npos) << trace;
    if (!fs::exists("/preload.big")) {
        EXPECT_EQ(ran.err, "quorvane: no preload.big in '/'\n");
    }
}

// Found through PATH or started by a link from elsewhere, it works beside the binary itself.
TEST_F(PortIn, StartedThroughPathOrALinkUsesTheArchiveBesideTheBinary) {
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    fs::create_symlink(home / "quorvane", top / "linked");

    // The emulator is given the port by its path: only the shell finds it on PATH.
    if (!Emulated()) {
        const Ran throughPath = Shell(top, elsewhere, "PATH='" + home.string() + "':\"$PATH\" quorvane");
        EXPECT_EQ(throughPath.out, "Quorvane: Popups uninstalled\n") << throughPath.err;
    } else {
        RunPort("");
    }
    const Ran throughLink = Shell(top, elsewhere, StartingLine((top / "linked").string()));
    EXPECT_EQ(throughLink.out, "Quorvane: Popups restored\n") << throughLink.err;

    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x00));
    EXPECT_FALSE(fs::exists(top / "preload.big"));
}

// As a user who may not change the archive: told on standard error, exit 1, every byte kept;
// --status still reads what it may read.
struct Denied {
    const char* name;
    std::optional<fs::perms> mode;  // no value: no archive
    const char* arguments;
    int status;
    const char* out;
    const char* err;
};

void PrintTo(const Denied& row, std::ostream* out) { *out << row.name; }

class AsAnotherUser : public PortIn, public ::testing::WithParamInterface<Denied> {};

TEST_P(AsAnotherUser, IsToldWhyAndKeepsEveryByte) {
    const Denied& row = GetParam();
    if (IsRoot() && std::system("command -v setpriv > /dev/null") != 0) GTEST_SKIP() << "no setpriv to leave root";
    const Bytes before = Archive(4096, 0x00);
    if (row.mode) {
        WriteFile(home / "preload.big", before);
        fs::permissions(home / "preload.big", *row.mode);
    }

    const Ran ran = RunPort(row.arguments, AsUser());

    EXPECT_EQ(ran.status, row.status);
    EXPECT_EQ(ran.out, row.out);
    EXPECT_EQ(ran.err, Expand(row.err));
    if (row.mode) {
        fs::permissions(home / "preload.big", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(ReadFile(home / "preload.big"), before);
    } else {
        EXPECT_FALSE(fs::exists(home / "preload.big")) << "an archive was made";
    }
}

constexpr auto ReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr auto WriteOnly = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

INSTANTIATE_TEST_SUITE_P(
    Runs, AsAnotherUser,
    ::testing::Values(
        Denied{"ReadOnly", ReadOnly, "", 1, "", "quorvane: cannot open '{home}/preload.big': Permission denied\n"},
        // Opening it for writing alone, or anew, would get past this and wipe it.
        Denied{"WriteOnly", WriteOnly, "", 1, "", "quorvane: cannot open '{home}/preload.big': Permission denied\n"},
        Denied{"StatusOfReadOnly", ReadOnly, "--status", 0, "Quorvane: popups on (marker byte 0x00)\n", ""},
        Denied{"StatusOfWriteOnly", WriteOnly, "--status", 1, "",
               "quorvane: cannot open '{home}/preload.big': Permission denied\n"},
        Denied{"NoArchive", {}, "", 1, "", "quorvane: no preload.big in '{home}' " Hint},
        Denied{"StatusOfNoArchive", {}, "--status", 1, "", "quorvane: no preload.big in '{home}' " Hint}),
    [](const auto& info) { return std::string(info.param.name); });

// What is not an archive to toggle is named, and left as it was; looking at it too ends at once.
TEST_F(PortIn, WhatIsNotAFileIsAFailure) {
    const std::string path = (home / "preload.big").string(), archive = "'" + path + "'";
    const auto expectFailure = [&](const std::string& what, const std::string& err) {
        for (const char* arguments : {"", "--status"}) {
            const Ran ran = RunPort(arguments, "timeout 120 ");
            EXPECT_EQ(ran.status, 1) << what << " " << arguments;
            EXPECT_EQ(ran.out, "") << what << " " << arguments;
            EXPECT_EQ(ran.err, err) << what << " " << arguments;
        }
        fs::remove(home / "preload.big");
    };
    fs::create_directory(home / "preload.big");
    expectFailure("directory", "quorvane: cannot open " + archive + ": Is a directory\n");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    expectFailure("FIFO", "quorvane: cannot open " + archive + ": not a regular file\n");
    fs::create_symlink("/dev/zero", home / "preload.big");
    expectFailure("device", "quorvane: cannot open " + archive + ": not a regular file\n");
}

// No length is too great: a sparse archive of 3 GiB is toggled and looked at like any other,
// and keeps its length.
TEST_F(PortIn, ArchiveOf3GiBIsToggled) {
    std::ofstream(home / "preload.big").close();
    fs::resize_file(home / "preload.big", std::uintmax_t{3} << 30);

    const Ran ran = RunPort("");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n");
    const Ran status = RunPort("--status");
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, "Quorvane: popups off (marker byte 0x64)\n");
    EXPECT_EQ(fs::file_size(home / "preload.big"), std::uintmax_t{3} << 30);
}

// What the port does to the archive, as the system sees it: a toggle reads no more than the
// first 64 KiB and writes the one byte at offset 700; a run that changes nothing writes nothing.
TEST_F(PortIn, WritesTheOneByteItChangesAndNothingElse) {
    if (std::system("command -v strace > /dev/null") != 0) GTEST_SKIP() << "no strace here";
    WriteFile(home / "preload.big", RandomArchive(64 << 20, 0x00));
    const auto traced = [&] {
        const Ran ran = RunPort("", "strace -qq -y -e signal=none -e trace=read,pread64,readv,preadv,preadv2,write,"
                                    "pwrite64,writev,pwritev,pwritev2,ftruncate,fallocate,mmap -o '" +
                                        (top / "trace").string() + "' ");
        EXPECT_EQ(ran.status, 0) << ran.err;
        std::vector<std::string> writes;
        long read = 0;
        std::istringstream lines(ReadText(top / "trace"));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("preload.big>") == std::string::npos) continue;
            if (line.starts_with("read") || line.starts_with("pread")) read += std::stol(line.substr(line.rfind('=') + 1));
            else writes.push_back(line.substr(0, line.find('(') + 1) + line.substr(line.find("preload.big>") + 12));
        }
        EXPECT_LE(read, 64 << 10);
        return writes;
    };
    EXPECT_EQ(traced(), std::vector<std::string>{"pwrite64(, \"d\", 1, 700) = 1"});
    const auto dated = fs::last_write_time(home / "preload.big");
    WriteFile(home / "preload.big", RandomArchive(64 << 20, 0x41));
    fs::last_write_time(home / "preload.big", dated);
    EXPECT_EQ(traced(), std::vector<std::string>{}) << "written though nothing changed";
    EXPECT_EQ(fs::last_write_time(home / "preload.big"), dated);
}

// Output that cannot be written is an error, said on standard error with what the archive
// holds, as GNU tools do; the archive is never given one of the standard descriptors.
struct Lost {
    const char* name;
    const char* arguments;
    const char* redirection;
    unsigned char before, after;
    const char* err;
};

void PrintTo(const Lost& row, std::ostream* out) { *out << row.name; }

class LostOutput : public PortIn, public ::testing::WithParamInterface<Lost> {};

TEST_P(LostOutput, IsAWriteErrorThatSaysWhatTheArchiveHolds) {
    const Lost& row = GetParam();
    WriteFile(home / "preload.big", Archive(4096, row.before));

    const Ran ran = RunPort(std::string(row.arguments) + " " + row.redirection);

    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, Expand(row.err));
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, row.after));
}

constexpr const char* NoSpace = "quorvane: write error: No space left on device\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, LostOutput,
    ::testing::Values(
        Lost{"ToggleIntoAFullDevice", "", ">/dev/full", 0x00, 0x64,
             "quorvane: write error: No space left on device\n"
             "quorvane: '{home}/preload.big' was toggled: popups off (marker byte 0x64)\n"},
        Lost{"ToggleWithOutputClosed", "", ">&-", 0x64, 0x00,
             "quorvane: write error: Bad file descriptor\n"
             "quorvane: '{home}/preload.big' was toggled: popups on (marker byte 0x00)\n"},
        Lost{"LeftAloneIntoAFullDevice", "", ">/dev/full", 0x41, 0x41,
             "quorvane: write error: No space left on device\n"
             "quorvane: '{home}/preload.big' was left as it was: marker byte 0x41, neither on nor off\n"},
        // Had the archive been opened as descriptor 1, the line would have gone into it.
        Lost{"EveryStandardDescriptorClosed", "", "<&- >&- 2>&-", 0x00, 0x64, ""},
        Lost{"StatusIntoAFullDevice", "--status", ">/dev/full", 0x00, 0x00, NoSpace},
        Lost{"HelpIntoAFullDevice", "--help", ">/dev/full", 0x00, 0x00, NoSpace},
        Lost{"VersionIntoAFullDevice", "--version", ">/dev/full", 0x00, 0x00, NoSpace}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader that has gone: the port is not killed by SIGPIPE once the archive is written, and
// says so.
TEST_F(PortIn, PipeWithoutAReaderIsAWriteError) {
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    int pipe_[2];
    ASSERT_EQ(pipe(pipe_), 0);
    close(pipe_[0]);
    const int status = RunPortOn(pipe_[1]);
    close(pipe_[1]);

    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadText(top / "err"), Expand("quorvane: write error: Broken pipe\n"
                                            "quorvane: '{home}/preload.big' was toggled: popups off (marker byte 0x64)\n"));
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
}

// A terminal that has gone (a closed pty, an ssh hang-up): each line fails as it is written,
// and the write error says why.
TEST_F(PortIn, TerminalThatHasGoneIsAWriteErrorWithItsReason) {
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    close(master);
    const int status = RunPortOn(terminal);
    close(terminal);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(ReadText(top / "err"), Expand("quorvane: write error: Input/output error\n"
                                            "quorvane: '{home}/preload.big' was toggled: popups off (marker byte 0x64)\n"));
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
}

// How many times the record of the fault library holds a letter.
std::size_t Met(const fs::path& record, char letter) {
    const std::string recorded = ReadText(record);
    return static_cast<std::size_t>(std::count(recorded.begin(), recorded.end(), letter));
}

// A file of the test's own where the fault library records what the port met, and the
// assignment that tells the port of it.
[[maybe_unused]] std::string Recording(const fs::path& record, const char* fault = "") {
    return "QUORVANE_FAULT=" + std::string(fault) + " QUORVANE_FAULT_RECORD='" + record.string() + "' ";
}

// Calls that fail in the port, made to by a preloaded library. Once the byte is in, the port
// runs out of descriptors or of memory: it says what it wrote and what it could not check,
// never that the archive was left alone or changed by another program, and ends by itself.
struct Fault {
    const char* name;
    const char* fault;  // as the library names it
    unsigned char before, after;
    int status;
    const char* out;
    const char* err;
    bool mustBeMade = true;  // whether the port must meet the fault: it need not run out of memory
};

void PrintTo(const Fault& row, std::ostream* out) { *out << row.name; }

class Failing : public PortIn, public ::testing::WithParamInterface<Fault> {};

TEST_P(Failing, IsToldForWhatItIsAndTheReportIsTrue) {
#ifndef QUORVANE_FAULTS
    GTEST_SKIP() << "the sanitizers' allocator cannot be preloaded over";
#else
    const Fault& row = GetParam();
    WriteFile(home / "preload.big", Archive(4096, row.before));

    const fs::path record = top / "faults";
    const Ran ran = RunPort("", std::string("QUORVANE_FAULT=") + row.fault + " QUORVANE_FAULT_RECORD='" +
                                    record.string() + "' ", QUORVANE_FAULTS);

    EXPECT_EQ(ran.status, row.status);
    EXPECT_EQ(ran.out, row.out);
    EXPECT_EQ(ran.err, Expand(row.err));
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, row.after));
    if (row.mustBeMade) {
        EXPECT_NE(ReadText(record).find('f'), std::string::npos) << "the fault was never made";
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Failing,
    ::testing::Values(
        Fault{"DescriptorsAfterUninstalling", "open-after-write", 0x00, 0x64, 1, "",
              "quorvane: cannot check '{home}/preload.big' after writing it: Too many open files\n"
              "quorvane: '{home}/preload.big' was toggled: popups off (marker byte 0x64)\n"},
        Fault{"DescriptorsAfterRestoring", "open-after-write", 0x64, 0x00, 1, "",
              "quorvane: cannot check '{home}/preload.big' after writing it: Too many open files\n"
              "quorvane: '{home}/preload.big' was toggled: popups on (marker byte 0x00)\n"},
        Fault{"MemoryAfterUninstalling", "memory-after-write", 0x00, 0x64, 0, "Quorvane: Popups uninstalled\n", "", false},
        Fault{"MemoryAfterRestoring", "memory-after-write", 0x64, 0x00, 0, "Quorvane: Popups restored\n", "", false},
        Fault{"SizeByPath", "size-by-path", 0x00, 0x00, 1, "",
              "quorvane: cannot get the size of '{home}/preload.big': Input/output error\n"},
        // Tried again, as a read that a drive interrupts must be.
        Fault{"InterruptedRead", "interrupted-read", 0x00, 0x64, 0, "Quorvane: Popups uninstalled\n", ""},
        // Without locks there is nothing to wait for: the toggle goes on.
        Fault{"NoLocks", "no-locks", 0x00, 0x64, 0, "Quorvane: Popups uninstalled\n", ""},
        Fault{"LocksUnsupported", "locks-unsupported", 0x64, 0x00, 0, "Quorvane: Popups restored\n", ""},
        // The port's own folder is the name readlink gave, of the length it gave.
        Fault{"OwnNameNotEnded", "readlink-unended", 0x00, 0x64, 0, "Quorvane: Popups uninstalled\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Memory that runs out at any one allocation, each tried in turn: before the archive is opened
// the port says so as GNU tools do and touches nothing; afterwards it needs none. Never a crash.
TEST_F(PortIn, MemoryExhaustedAtAnyAllocationIsSaid) {
#ifndef QUORVANE_FAULTS
    GTEST_SKIP() << "the sanitizers' allocator cannot be preloaded over";
#else
    int made = 0;
    for (int at = 1; at <= 500; ++at) {
        SCOPED_TRACE("allocation " + std::to_string(at));
        WriteFile(home / "preload.big", Archive(4096, 0x00));
        const fs::path record = top / ("met-" + std::to_string(at));
        const Ran ran = RunPort("'{home}'", Recording(record, ("memory-at-" + std::to_string(at)).c_str()),
                                QUORVANE_FAULTS);
        if (Met(record, 'f') == 0) break;
        ++made;
        if (ran.status == 0) {
            EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n");
            EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
        } else {
            EXPECT_EQ(ran.status, 1) << "ended by a signal, or as it should not: " << ran.err;
            EXPECT_EQ(ran.err, "quorvane: memory exhausted\n");
            EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x00));
        }
    }
    EXPECT_GT(made, 0) << "no allocation was made to fail";
#endif
}

// Locks the marker byte of an archive as another program would, until the descriptor returned
// is closed; -1 where it cannot.
int HoldMarker(const fs::path& archive) {
    const int held = open(archive.c_str(), O_RDWR | O_CLOEXEC);
    struct flock marker = {};
    marker.l_type = F_WRLCK;
    marker.l_whence = SEEK_SET;
    marker.l_start = 700;
    marker.l_len = 1;
    if (held >= 0 && fcntl(held, F_OFD_SETLK, &marker) == 0) return held;
    if (held >= 0) close(held);
    return -1;
}

// Another program that keeps the marker byte locked keeps the port out, and is named; the
// port waits a few seconds for it first, as another port's lock lasts milliseconds.
TEST_F(PortIn, MarkerLockedByAnotherProgramIsNamed) {
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    const int held = HoldMarker(home / "preload.big");
    ASSERT_GE(held, 0) << "the marker byte could not be locked";

    const Ran ran = RunPort("");
    close(held);

    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, Expand("quorvane: cannot open '{home}/preload.big': another program holds it locked\n"));
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x00));
    EXPECT_EQ(RunPort("").out, "Quorvane: Popups uninstalled\n") << "not toggled once the lock was gone";
}

// A run of the port in the background, and the thread that waits for it.
struct Background {
    std::atomic<bool> ended = false;
    Ran ran;
    std::thread waiting;
    explicit Background(std::function<Ran()> run)
        : waiting([this, run] {
              ran = run();
              ended = true;
          }) {}
    ~Background() {
        if (waiting.joinable()) waiting.join();
    }
    Ran Ended() {
        waiting.join();
        return ran;
    }
};

// Waits until the record holds a letter, or the port has ended; whether it holds the letter.
// Used only where the fault library is built, as Recording is.
[[maybe_unused]] bool AwaitMet(const fs::path& record, char letter, const Background& port, std::size_t times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (Met(record, letter) < times && !port.ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Met(record, letter) >= times;
}


// Another program that holds the marker byte until the port has found it locked, as another
// port's run would: the port waits for it, then toggles.
TEST_F(PortIn, MarkerLockedBrieflyIsWaitedFor) {
#ifndef QUORVANE_FAULTS
    GTEST_SKIP() << "the sanitizers' allocator cannot be preloaded over";
#else
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    const int held = HoldMarker(home / "preload.big");
    ASSERT_GE(held, 0) << "the marker byte could not be locked";
    const fs::path record = top / "met";

    Background port([&] { return RunPortFrom("", Recording(record), QUORVANE_FAULTS); });
    const bool met = AwaitMet(record, 'l', port);
    close(held);
    const Ran ran = port.Ended();

    EXPECT_TRUE(met) << "the port never found the marker byte locked";
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n");
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
#endif
}

// Takes a read lease on the archive in a process of its own, as a Samba or NFS server takes
// one, and gives it up when asked if giveUp says so. The holder says 'y' once it holds the
// lease (or 'n' and the reason), 'b' each time it is asked to give it up, and holds it until
// done is closed.
struct LeaseHolder {
    pid_t process = -1;
    int said = -1, done = -1;
    char taken = 'n';
    int why = 0;

    LeaseHolder(const fs::path& archive, bool giveUp) {
        int told[2], ending[2];
        // Not inherited by the port, whose run would otherwise keep the holder from its end.
        if (pipe2(told, O_CLOEXEC) != 0 || pipe2(ending, O_CLOEXEC) != 0) return;
        process = fork();
        if (process == 0) {
            close(told[0]);
            close(ending[1]);
            static int leased = -1, tell = -1;
            static bool giving = false;
            tell = told[1];
            giving = giveUp;
            leased = open(archive.c_str(), O_RDONLY);
            struct sigaction asked = {};
            asked.sa_handler = [](int) {
                const char broken = 'b';
                if (write(tell, &broken, 1) != 1) _exit(1);
                if (giving) fcntl(leased, F_SETLEASE, F_UNLCK);
            };
            sigaction(SIGIO, &asked, nullptr);
            const int error = fcntl(leased, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
            char reply[1 + sizeof error] = {error == 0 ? 'y' : 'n'};
            std::memcpy(reply + 1, &error, sizeof error);
            if (write(told[1], reply, sizeof reply) != sizeof reply) _exit(1);
            char end;
            while (read(ending[0], &end, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(told[1]);
        close(ending[0]);
        said = told[0];
        done = ending[1];
        char reply[1 + sizeof why];
        if (read(said, reply, sizeof reply) == sizeof reply) {
            taken = reply[0];
            std::memcpy(&why, reply + 1, sizeof why);
        }
    }
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    // How many times it was asked to give up the lease, once it has ended.
    int Asked() {
        End();
        int times = 0;
        for (char got; read(said, &got, 1) == 1;) times += got == 'b';
        return times;
    }
    void End() {
        if (done >= 0) close(done);
        done = -1;
        if (process > 0) waitpid(process, nullptr, 0);
        process = -1;
    }
    ~LeaseHolder() {
        End();
        if (said >= 0) close(said);
    }
};

// The archive, popups on, under a read lease of another process's, which gives it up when asked
// if giveUp says so. Only a file system without leases is a reason to pass a test by.
class Leased : public PortIn {
protected:
    void Lease(bool giveUp) {
        WriteFile(home / "preload.big", Archive(4096, 0x00));
        holder.emplace(home / "preload.big", giveUp);
        ASSERT_GT(holder->process, 0);
        if (holder->taken != 'y' && holder->why == EINVAL) GTEST_SKIP() << "no leases on this file system";
        ASSERT_EQ(holder->taken, 'y') << "no lease taken: " << std::strerror(holder->why);
    }
    std::optional<LeaseHolder> holder;
};

// A read lease whose holder gives it up the moment the port's opening asks: the port tries
// again, as for a lock, and toggles.
TEST_F(Leased, LeaseGivenUpAtOnceIsWaitedFor) {
    Lease(true);
    if (IsSkipped() || HasFatalFailure()) return;

    const Ran ran = RunPort("");

    EXPECT_GE(holder->Asked(), 1) << "the port's opening never met the lease";
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n");
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
}

// A lease that its holder keeps, though asked to give it up: the port gives up in a few seconds,
// well before the kernel would take the lease away (45 s), and names it as a hold.
TEST_F(Leased, LeaseKeptIsNamedAsAHold) {
    Lease(false);
    if (IsSkipped() || HasFatalFailure()) return;

    const Ran ran = RunPort("");

    EXPECT_GE(holder->Asked(), 1) << "the port's opening never met the lease";
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, Expand("quorvane: cannot open '{home}/preload.big': another program holds it locked\n"));
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x00));
}

// A lease given up late, then a lock that stays: the lease's tries and the lock's are one
// wait, not one after the other.
TEST_F(Leased, LeaseAndLockShareOneWait) {
#ifndef QUORVANE_FAULTS
    GTEST_SKIP() << "the sanitizers' allocator cannot be preloaded over";
#else
    Lease(false);
    if (IsSkipped() || HasFatalFailure()) return;
    const fs::path record = top / "met";

    Background port([&] { return RunPortFrom("", Recording(record, "lock-held"), QUORVANE_FAULTS); });
    // A thousand tries refused for the lease, then it is given up.
    const bool met = AwaitMet(record, 'o', port, 1000);
    holder->End();
    const Ran ran = port.Ended();

    EXPECT_TRUE(met) << "the port's opening met the lease " << Met(record, 'o') << " times";
    EXPECT_EQ(ran.err, Expand("quorvane: cannot open '{home}/preload.big': another program holds it locked\n"));
    EXPECT_GT(Met(record, 'l'), 0u) << "the port never tried the lock";
    EXPECT_LE(Met(record, 'o') + Met(record, 'l'), 5001u) << "the lock's wait began anew after the lease's";
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x00));
#endif
}

// A date past 2262 is more nanoseconds than 64 bits hold: the archive is toggled all the same.
TEST_F(PortIn, ArchiveDatedAfter2262IsToggled) {
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    const timespec future[2] = {{10'000'000'000, 0}, {10'000'000'000, 999'999'999}};
    ASSERT_EQ(utimensat(AT_FDCWD, (home / "preload.big").c_str(), future, 0), 0);

    const Ran ran = RunPort("");

    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n");
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
}

// A file-size limit of nothing fails the one-byte write instead of killing the port, and the
// marker stays as it was. Standard error is a pipe, which no such limit reaches.
TEST_F(PortIn, FileSizeLimitIsAFailureLikeAnyOther) {
    const Bytes before = RandomArchive(64 << 10, 0x00);
    WriteFile(home / "preload.big", before);
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    const rlimit nothing{0, 0};
    const int status = RunPortOn(STDOUT_FILENO, errors[1], &nothing);
    // What it said is in the pipe, whose one writer left is this end.
    close(errors[1]);
    std::string err;
    char chunk[512];
    for (ssize_t got; (got = read(errors[0], chunk, sizeof chunk)) > 0;) err.append(chunk, static_cast<std::size_t>(got));
    close(errors[0]);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(err, Expand("quorvane: cannot write to '{home}/preload.big': File too large\n"
                          "quorvane: '{home}/preload.big' now: popups on (marker byte 0x00), as it was\n"));
    EXPECT_EQ(ReadFile(home / "preload.big"), before);
}

// ---- A box on a desktop ---------------------------------------------------------------------

// A folder of the test's own holding links to the system's programs named, found where this
// machine keeps them: a PATH for the port that holds nothing else.
fs::path ToolsFolder(const fs::path& top, std::initializer_list<const char*> programs) {
    const fs::path tools = top / "tools";
    fs::create_directories(tools);
    for (const char* program : programs)
        for (const char* folder : {"/usr/bin", "/bin"})
            if (fs::exists(fs::path(folder) / program) && !fs::exists(tools / program))
                fs::create_symlink(fs::path(folder) / program, tools / program);
    return tools;
}

// Started as a file manager starts it: no terminal on any descriptor unless one is asked for,
// only the environment given, and stand-ins for the dialog programs that record what they are
// asked to show and then wait, as a box waits for OK.
struct Desktop {
    const char* name;
    const char* environment;  // assignments for the port, as "NAME=value NAME=value"
    const char* dialogs;      // the stand-ins on PATH
    int terminal;             // the descriptor that is a terminal, or -1
    std::optional<unsigned char> marker;  // no value: no archive
    int status;
    const char* shown;  // the stand-in's name and arguments, a line each; empty for no box
    // Entries on PATH before the stand-ins' folder, with the port started in the game's folder,
    // which holds a zenity of its own (as does its "sub" folder).
    const char* pathBefore = nullptr;
    const char* folder = nullptr;  // FOLDER, in the test's own folder; the port's folder if none
    bool readOnly = false;         // the archive cannot be written: as a user, a read-only file
    bool readOnlyMount = false;    // FOLDER is a read-only mount, holding the archive
    bool archiveIsAFolder = false;  // preload.big, in FOLDER, is a folder
    bool inLatin1 = false;          // in a locale whose characters are ISO-8859-1, compiled for the test
    std::size_t length = 4096;      // the archive's
};

void PrintTo(const Desktop& row, std::ostream* out) { *out << row.name; }

class OnADesktop : public PortIn, public ::testing::WithParamInterface<Desktop> {};

// A stand-in for a dialog program: it records its id, its name and its arguments, a line each,
// and becomes a process that waits, as a box waits for OK.
void MakeStandIn(const fs::path& program) {
    std::ofstream(program) << "#!/bin/sh\n"
                              "{ echo $$; basename \"$0\"; printf '%s\\n' \"$@\"; } > \"$RECORD.new\"\n"
                              "mv \"$RECORD.new\" \"$RECORD\"\n"
                              "exec sleep 3600\n";
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

// What each descriptor of a process names, by number.
std::map<int, std::string> DescriptorsOf(pid_t process) {
    std::map<int, std::string> named;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error))
        named[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), error).string();
    return named;
}

TEST_P(OnADesktop, ShowsABoxOnlyWhereNoTerminalIs) {
    const Desktop& row = GetParam();
    if (row.readOnly && IsRoot() && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as a user";
    if (row.marker) WriteFile(home / "preload.big", Archive(row.length, row.marker));
    if (row.readOnly) fs::permissions(home / "preload.big", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path dialogs = top / "dialogs", records = top / "records", shown = records / "shown";
    fs::create_directories(dialogs);
    // Where the stand-ins write, as whichever user runs them.
    fs::create_directories(records);
    fs::permissions(records, fs::perms::all);
    const fs::path tools = ToolsFolder(top, {"basename", "mv", "sleep"});
    std::istringstream names(row.dialogs);
    for (std::string name; names >> name;) MakeStandIn(dialogs / name);
    // The game's folder holds programs named like a dialog, which a PATH search that takes
    // relative entries would find there.
    fs::create_directories(home / "sub");
    for (const fs::path& planted : {home / "zenity", home / "sub" / "zenity"}) {
        std::ofstream(planted) << "#!/bin/sh\necho \"$0\" > \"$RECORD.planted\"\n";
        fs::permissions(planted, fs::perms::all);
    }
    // Only the stand-ins and the tools they need: a desktop's own dialog programs stay out.
    std::vector<std::string> environment{"PATH=" + std::string(row.pathBefore ? row.pathBefore : "") +
                                             dialogs.string() + ":" + tools.string(),
                                         "LC_ALL=C.UTF-8", "RECORD=" + shown.string()};
    std::istringstream assignments(row.environment);
    for (std::string assignment; assignments >> assignment;) environment.push_back(assignment);
    if (row.inLatin1) {
        if (Emulated()) GTEST_SKIP() << "under qemu the port's C library finds no compiled locale";
        ASSERT_FALSE(CompiledLocale(top, "de_DE", "ISO-8859-1").empty()) << ReadText(top / "localedef.log");
        std::replace(environment.begin(), environment.end(), std::string("LC_ALL=C.UTF-8"),
                     std::string("LC_ALL=de_DE.ISO-8859-1"));
        environment.push_back("LOCPATH=" + (top / "locales").string());
    }
    std::vector<char*> envp;
    for (std::string& assignment : environment) envp.push_back(assignment.data());
    envp.push_back(nullptr);
    const std::string folder = row.folder ? (top / row.folder).string() : "";
    if (row.folder) fs::create_directories(folder);
    // A file system of the test's own, made read-only once it holds the archive.
    struct Unmounting {
        std::string point;
        ~Unmounting() {
            if (!point.empty()) umount2(point.c_str(), MNT_DETACH);
        }
    } mounted;
    if (row.archiveIsAFolder) fs::create_directories(fs::path(folder) / "preload.big");
    if (row.readOnlyMount) {
        if (!IsRoot() || mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "only root can mount";
        mounted.point = folder;
        WriteFile(fs::path(folder) / "preload.big", Archive(4096, 0x00));
        ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    }

    // A terminal whose other end stays open while the port runs: one that has gone is none.
    int terminal = -1, master = -1;
    if (row.terminal >= 0) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
    }
    // A descriptor that the port inherits, holding a lock: the box must not keep it.
    const int inherited = open((top / "held").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(inherited, 0);
    ASSERT_EQ(lockf(inherited, F_TLOCK, 0), 0);
    const std::string port = (home / "quorvane").string();
    const fs::path left = records / "left";
    // A copy of the test's own, which any user may read: the sources may be in a folder that
    // only their owner may enter.
    const fs::path subreaper = tools / "subreaper.py";
    fs::copy_file(QUORVANE_TESTS "/subreaper.py", subreaper, fs::copy_options::overwrite_existing);
    fs::permissions(subreaper, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const pid_t child = fork();
    if (child == 0) {
        const int files[3] = {open("/dev/null", O_RDONLY), open((top / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                              open((top / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
        for (int descriptor = 0; descriptor <= 2; ++descriptor)
            dup2(descriptor == row.terminal ? terminal : files[descriptor], descriptor);
        dup2(inherited, 7);
        // In a process group of its own, as a launcher starts it.
        setpgid(0, 0);
        if (row.pathBefore && chdir(home.c_str()) != 0) _exit(126);
        if (row.readOnly && IsRoot() && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        // Under a subreaper of the test's own, which says whether the port left anything running.
        std::vector<std::string> words{"/usr/bin/python3", subreaper.string(), left.string()};
        for (const std::string& word : Starting(port)) words.push_back(word);
        if (row.folder) words.push_back(folder);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(inherited);
    if (terminal >= 0) close(terminal);
    // The box waits for OK; the port never does. The stand-ins wait far longer than this.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (master >= 0) close(master);
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the port waited for its box";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.status) << "status " << status << ": " << ReadText(top / "err");

    // The box is another process's, started before the port ended: where the port left one
    // running, wait for its record. Where it left none, it started none.
    const std::string expected = Replaced(Expand(row.shown), "{top}", top.string());
    const std::string running = ReadText(left);
    EXPECT_TRUE(running == "left" || running == "none") << "the subreaper said '" << running << "'";
    std::string recorded = running == "left" ? Awaited(shown) : "";
    if (!recorded.empty()) {
        const Ending box{std::stoi(recorded)};
        // Once it waits as a box does, what it holds is what the port gave it.
        AwaitProgram(box.process, "sleep\n");
        // Its standard streams are /dev/null, and it holds nothing the port had open: not the
        // locked file the port inherited on 7, nor any file of the test's. What the dialog
        // program opens of its own as it starts is its own.
        const std::map<int, std::string> held = DescriptorsOf(box.process);
        for (int stream = 0; stream <= 2; ++stream) {
            EXPECT_EQ(held.count(stream) ? held.at(stream) : "", "/dev/null") << "stream " << stream;
        }
        EXPECT_EQ(held.count(7), 0u) << "the box holds the descriptor the port inherited";
        for (const auto& [descriptor, name] : held) {
            EXPECT_FALSE(name.starts_with(top.string())) << "the box holds " << name << " on " << descriptor;
        }
        // A launcher that ends the port's process group, or its session, once the port is done
        // leaves the box: it is in neither.
        const std::string stat = ReadText("/proc/" + std::to_string(box.process) + "/stat");
        char state = 0;
        pid_t parent = 0, group = 0, session = 0;
        std::istringstream(stat.substr(stat.rfind(')') + 2)) >> state >> parent >> group >> session;
        EXPECT_NE(group, child) << "the box is in the port's process group";
        EXPECT_NE(session, getsid(0)) << "the box is in the port's session";
        kill(-child, SIGKILL);
        recorded.erase(0, recorded.find('\n') + 1);
    }
    if (row.inLatin1) {
        EXPECT_EQ(recorded.find("\u2026"), std::string::npos) << "a UTF-8 ellipsis in ISO-8859-1";
        EXPECT_NE(recorded.find("..."), std::string::npos) << "no mark where the name was shortened";
    }
    // A line that xmessage gets is as wide as a terminal at most, in characters.
    if (recorded.starts_with("xmessage\n")) {
        std::istringstream lines(recorded);
        for (std::string line; std::getline(lines, line);) {
            const auto characters = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
            EXPECT_LE(characters, 80) << "too wide for xmessage: " << line;
        }
    }
    // "{cut}" stands for the middle of a name that the box shortened.
    if (const auto cut = expected.find("{cut}"); cut != std::string::npos) {
        EXPECT_TRUE(recorded.starts_with(expected.substr(0, cut)) && recorded.ends_with(expected.substr(cut + 5)) &&
                    recorded.size() < 1024)
            << "the box's text is not the one asked for, with a shortened name whole around it: " << recorded;
    } else {
        EXPECT_EQ(recorded, expected);
    }
    EXPECT_FALSE(fs::exists(records / "shown.planted")) << "started " << ReadText(records / "shown.planted");
    if (row.status == 0 && row.marker == 0x00 && row.length > 700 && row.terminal != STDOUT_FILENO) {
        EXPECT_EQ(ReadText(top / "out"), "Quorvane: Popups uninstalled\n") << "standard output says what it says today";
    }
}

#define Zenity(kind, text) "zenity\n--" kind "\n--title=Quorvane\n--no-markup\n--text\n" text "\n"
#define Kdialog(kind, text) "kdialog\n--title\nQuorvane\n--" kind "\n<qt><p style=\"white-space:pre-wrap\">" text "</p></qt>\n"
#define Xmessage(text) "xmessage\n-title\nQuorvane\n-buttons\nOK:0\n-default\nOK\n-center\n-xrm\n*international: true\n" text "\n"
#define Uninstalled "Popups uninstalled"
#define Copy "Copy quorvane into the host application's folder, next to preload.big, and start it there."
#define Again "Start quorvane again. If it fails the same way, check the drive that holds the game."

// A folder's name of 2,394 bytes, too long for a box unless shortened.
const std::string LongFolder = [] {
    std::string folder = "long";
    for (int level = 0; level < 10; ++level) folder += "/" + std::string(238, 'a');
    return folder;
}();

INSTANTIATE_TEST_SUITE_P(
    Runs, OnADesktop,
    ::testing::Values(
        Desktop{"Kde", "DISPLAY=:9 XDG_CURRENT_DESKTOP=KDE", "kdialog zenity xmessage", -1, 0x00, 0,
                Kdialog("msgbox", Uninstalled)},
        Desktop{"Gnome", "DISPLAY=:9 XDG_CURRENT_DESKTOP=GNOME", "kdialog zenity xmessage", -1, 0x00, 0,
                Zenity("info", Uninstalled)},
        // A list of desktops, as Ubuntu and others give it.
        Desktop{"KdeInAList", "DISPLAY=:9 XDG_CURRENT_DESKTOP=ubuntu:KDE", "kdialog zenity", -1, 0x00, 0,
                Kdialog("msgbox", Uninstalled)},
        Desktop{"NotKdeByItsLetters", "DISPLAY=:9 XDG_CURRENT_DESKTOP=XKDEX", "kdialog zenity", -1, 0x00, 0,
                Zenity("info", Uninstalled)},
        Desktop{"NotKdeByItsStart", "DISPLAY=:9 XDG_CURRENT_DESKTOP=KDEx", "kdialog zenity", -1, 0x00, 0,
                Zenity("info", Uninstalled)},
        Desktop{"NotKdeByItsStartInAList", "DISPLAY=:9 XDG_CURRENT_DESKTOP=ubuntu:KDEx:GNOME", "kdialog zenity", -1,
                0x00, 0, Zenity("info", Uninstalled)},
        Desktop{"KdeWithoutKdialog", "DISPLAY=:9 XDG_CURRENT_DESKTOP=KDE", "zenity xmessage", -1, 0x00, 0,
                Zenity("info", Uninstalled)},
        Desktop{"GnomeWithKdialogOnly", "WAYLAND_DISPLAY=wayland-0 XDG_CURRENT_DESKTOP=GNOME", "kdialog", -1, 0x00,
                0, Kdialog("msgbox", Uninstalled)},
        Desktop{"X11WithXmessageOnly", "DISPLAY=:9", "xmessage", -1, 0x00, 0, Xmessage(Uninstalled)},
        // xmessage wraps no line of its own: the port does, names too.
        Desktop{"XmessageWrapsItsLines", "DISPLAY=:9", "xmessage", -1, {}, 1,
                Xmessage("no preload.big in '{home}'\n\nCopy quorvane into the host application's folder, next to "
                         "preload.big, and start\nit there.")},
        Desktop{"XmessageWrapsALongName", "DISPLAY=:9", "xmessage", -1, {}, 1,
                Xmessage("no preload.big in\n'{top}/long/{cut}'\n\nCopy quorvane into the host application's "
                         "folder, next to preload.big, and start\nit there."),
                nullptr, LongFolder.c_str()},
        // xmessage needs X11.
        Desktop{"WaylandWithXmessageOnly", "WAYLAND_DISPLAY=wayland-0", "xmessage", -1, 0x00, 0, ""},
        Desktop{"NoDialogProgram", "DISPLAY=:9", "", -1, 0x00, 0, ""},
        Desktop{"TerminalOnInput", "DISPLAY=:9", "zenity", 0, 0x00, 0, ""},
        Desktop{"TerminalOnOutput", "DISPLAY=:9", "zenity", 1, 0x00, 0, ""},
        Desktop{"TerminalOnError", "DISPLAY=:9", "zenity", 2, 0x00, 0, ""},
        Desktop{"NoDisplay", "", "zenity", -1, 0x00, 0, ""},
        Desktop{"UnderSteam", "DISPLAY=:9 SteamGameId=4000", "zenity", -1, 0x00, 0, ""},
        Desktop{"UnderSteamByApp", "DISPLAY=:9 SteamAppId=4000", "zenity", -1, 0x00, 0, ""},
        Desktop{"GameMode", "DISPLAY=:9 XDG_CURRENT_DESKTOP=gamescope", "zenity", -1, 0x00, 0, ""},
        Desktop{"GameModeInAList", "DISPLAY=:9 XDG_CURRENT_DESKTOP=gamescope:KDE", "zenity", -1, 0x00, 0, ""},
        Desktop{"OptedOut", "DISPLAY=:9 QUORVANE_NO_DIALOG=1", "zenity", -1, 0x00, 0, ""},
        // Every outcome is shown, so that a second start is never made blind.
        Desktop{"Restore", "DISPLAY=:9", "zenity", -1, 0x64, 0, Zenity("info", "Popups restored")},
        Desktop{"OtherValue", "DISPLAY=:9", "zenity", -1, 0x37, 0,
                Zenity("info", "marker byte 0x37 left alone (neither 0x00 nor 0x64)\n\npreload.big is not as quorvane "
                               "knows it: popups on is 0x00, popups off is 0x64. It was left as it is.")},
        Desktop{"TooShort", "DISPLAY=:9", "zenity", -1, 0x00, 0,
                Zenity("info", "no marker byte (archive of 700 bytes or fewer), left alone\n\npreload.big is too "
                               "short to be the host application's archive. It was left as it is."),
                nullptr, nullptr, false, false, false, false, 700},
        // A double-click in the wrong folder is explained as an error, in a player's words.
        Desktop{"NoArchive", "DISPLAY=:9", "zenity", -1, {}, 1, Zenity("error", "no preload.big in '{home}'\n\n" Copy)},
        Desktop{"NoArchiveOnKde", "DISPLAY=:9 XDG_CURRENT_DESKTOP=KDE", "kdialog", -1, {}, 1,
                Kdialog("error", "no preload.big in '{home}'\n\n" Copy)},
        // A file that the player may not change: why, and not to close the host.
        Desktop{"ReadOnlyArchive", "DISPLAY=:9", "zenity", -1, 0x00, 1,
                Zenity("error", "cannot open '{home}/preload.big': Permission denied\n\npreload.big cannot be changed: "
                                "the file is read-only, its drive is read-only, or it belongs to another user. Make "
                                "the file writable in its properties, or start quorvane as the user who installed "
                                "the game."),
                nullptr, nullptr, true},
        Desktop{"ReadOnlyMount", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "cannot open '{top}/drive/preload.big': Read-only file system\n\npreload.big cannot "
                                "be changed: the file is read-only, its drive is read-only, or it belongs to another "
                                "user. Make the file writable in its properties, or start quorvane as the user who "
                                "installed the game."),
                nullptr, "drive", false, true},
        // Markup in a folder's name is shown as typed, never read.
        Desktop{"MarkupInTheNameOnKde", "DISPLAY=:9 XDG_CURRENT_DESKTOP=KDE", "kdialog", -1, 0x00, 1,
                Kdialog("error", "no preload.big in '{top}/&lt;img src=/dev/zero&gt;x&lt;b&gt;bold&lt;/b&gt; &amp;amp;'\n\n" Copy),
                nullptr, "<img src=/dev/zero>x<b>bold</b> &amp;"},
        Desktop{"MarkupInTheName", "DISPLAY=:9", "zenity", -1, 0x00, 1,
                Zenity("error", "no preload.big in '{top}/<img src=/dev/zero>x<b>bold</b> &amp;'\n\n" Copy), nullptr,
                "<img src=/dev/zero>x<b>bold</b> &amp;"},
        // A right-to-left override in a name would turn the rest of the line around.
        Desktop{"OverrideInTheName", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "no preload.big in '{top}/Host<U+202E>gib.daolerp'\n\n" Copy), nullptr,
                "Host\u202Egib.daolerp"},
        // A name too long for a box is shortened in its middle, and the reason and what to do
        // are shown whole.
        Desktop{"LongFolderName", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "no preload.big in '{top}/long/{cut}aaa'\n\n" Copy), nullptr, LongFolder.c_str()},
        Desktop{"LongArchiveName", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "cannot open '{top}/long/{cut}aaa/preload.big': Is a directory\n\n" Again), nullptr,
                LongFolder.c_str(), false, false, true},
        Desktop{"LongNameInLatin1", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "no preload.big in '{top}/long/{cut}aaa'\n\n" Copy), nullptr, LongFolder.c_str(), false,
                false, false, true},
        // PATH entries that name the folder the port was started in are passed over.
        Desktop{"EmptyPathEntry", "DISPLAY=:9", "zenity", -1, 0x00, 0, Zenity("info", Uninstalled), ":"},
        Desktop{"DotPathEntry", "DISPLAY=:9", "zenity", -1, 0x00, 0, Zenity("info", Uninstalled), ".:"},
        Desktop{"RelativePathEntry", "DISPLAY=:9", "zenity", -1, 0x00, 0, Zenity("info", Uninstalled), "sub:"}),
    [](const auto& info) { return std::string(info.param.name); });

#undef Zenity
#undef Kdialog
#undef Xmessage
#undef Uninstalled
#undef Copy
#undef Again

// A dialog program as the port finds it on PATH: a stand-in that records its own id in shown
// and becomes the real program, found where this machine keeps it. False where it has none.
bool WrapRealDialog(const fs::path& dialogs, const char* program, const fs::path& shown) {
    for (const char* folder : {"/usr/bin", "/bin"}) {
        const fs::path real = fs::path(folder) / program;
        if (!fs::exists(real)) continue;
        fs::create_directories(dialogs);
        std::ofstream(dialogs / program) << "#!/bin/sh\necho $$ > '" << shown.string() << ".new'\nmv '" << shown.string()
                                         << ".new' '" << shown.string() << "'\nexec '" << real.string() << "' \"$@\"\n";
        fs::permissions(dialogs / program, fs::perms::owner_all);
        return true;
    }
    return false;
}

// An X server of the test's own, on a display it picks; its number, or empty.
std::string StartXvfb(const fs::path& top, std::optional<Ending>& server) {
    const Ran started = Shell(top, top, "Xvfb -displayfd 1 -nolisten tcp > display 2> /dev/null & echo $! > xvfb; "
                                        "for i in $(seq 2400); do [ -s display ] || ! kill -0 $(cat xvfb) 2>/dev/null && "
                                        "break; sleep 0.05; done; cat display");
    server.emplace(std::atoi(ReadText(top / "xvfb").c_str()));
    const std::string number = started.out.substr(0, started.out.find('\n'));
    return number.empty() ? "" : ":" + number;
}

// Starts the port on a display, as a file manager would, with PATH holding only dialogs and
// mv, and waits for a window of the title given; its id, or empty.
std::string BoxOnDisplay(const fs::path& top, const fs::path& port, const std::string& display,
                         const fs::path& dialogs, const std::string& arguments, const char* title, Ran& ran) {
    const fs::path tools = ToolsFolder(top, {"mv"});
    ran = Shell(top, top / "elsewhere", "env -i LC_ALL=C.UTF-8 DISPLAY=" + display + " PATH='" + dialogs.string() + ":" +
                                             tools.string() + "' " + StartingLine(port.string()) + arguments + " < /dev/null");
    const Ran box = Shell(top, top, "export DISPLAY=" + display + "; timeout 120 xdotool search --sync --name '^" + title +
                                        "$' | head -n 1");
    return box.out.substr(0, box.out.find('\n'));
}

// Waits for the recorded id of the box's program; 0, and a failure, if it never came.
pid_t RecordedBox(const fs::path& shown) {
    const std::string recorded = Awaited(shown);
    return recorded.empty() ? 0 : std::stoi(recorded);
}

// Presses Return in a window and waits for it to go; whether it went.
bool GoesOnReturn(const fs::path& top, const std::string& display, const std::string& window, const char* title) {
    // Typed as a user types, into the window with the focus: GTK takes no key sent to a window.
    return Shell(top, top, "export DISPLAY=" + display + "; xdotool windowfocus --sync " + window +
                               " key Return; for i in $(seq 2400); do xdotool search --name '^" + title +
                               "$' > /dev/null || exit 0; sleep 0.05; done; exit 1")
               .status == 0;
}

// On a real display, with the lightest dialog program there is: the box appears once the port
// has ended, says what the port said, and goes when OK is pressed.
TEST_F(PortIn, BoxOnADisplayAppearsAndGoesOnOk) {
    if (std::system("command -v Xvfb xmessage xdotool > /dev/null") != 0) GTEST_SKIP() << "no Xvfb, xmessage or xdotool";
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    const fs::path dialogs = top / "dialogs", shown = top / "shown";
    ASSERT_TRUE(WrapRealDialog(dialogs, "xmessage", shown));
    std::optional<Ending> server;
    const std::string display = StartXvfb(top, server);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    Ran ran;
    const std::string window = BoxOnDisplay(top, home / "quorvane", display, dialogs, "", "Quorvane", ran);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
    ASSERT_FALSE(window.empty()) << "no window titled Quorvane";
    Ending dialog{RecordedBox(shown)};
    ASSERT_GT(dialog.process, 0) << "the box's program was not started";
    const std::string arguments = ReadText("/proc/" + std::to_string(dialog.process) + "/cmdline");
    EXPECT_TRUE(arguments.ends_with(std::string("Popups uninstalled") + '\0')) << "the box says something else";
    const bool went = GoesOnReturn(top, display, window, "Quorvane");
    EXPECT_TRUE(went) << "the box did not go on OK";
    if (went) dialog.process = 0;
}

// The desktop's own dialog program, where this machine has one, given a folder whose name is
// markup that would make it load a file without end: it shows its error box, stays small, and
// goes on OK. kdialog captions its boxes "Quorvane — KDialog".
TEST_F(PortIn, RealDialogShowsMarkupInANameAsTyped) {
    if (std::system("command -v Xvfb xdotool > /dev/null") != 0) GTEST_SKIP() << "no Xvfb or xdotool";
    const fs::path dialogs = top / "dialogs", shown = top / "shown";
    // xdotool's search matches no pattern that spans the caption's dash, which is not ASCII:
    // the window is found by its start, and its whole caption is read afterwards.
    const char* const title = "Quorvane.*";
    std::string caption = "Quorvane \u2014 KDialog\n";
    if (!WrapRealDialog(dialogs, "kdialog", shown)) {
        caption = "Quorvane\n";
        if (!WrapRealDialog(dialogs, "zenity", shown)) GTEST_SKIP() << "neither kdialog nor zenity is installed";
    }
    const fs::path hostile = top / "<img src=/dev/zero>x<b>bold</b>";
    fs::create_directories(hostile);
    std::optional<Ending> server;
    const std::string display = StartXvfb(top, server);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    Ran ran;
    const std::string window =
        BoxOnDisplay(top, home / "quorvane", display, dialogs, "'" + hostile.string() + "'", title, ran);
    EXPECT_EQ(ran.status, 1);
    Ending dialog{RecordedBox(shown)};
    ASSERT_FALSE(window.empty()) << "no window titled " << title << "; the box's program " << dialog.process
                                 << "; the port said " << ran.err;
    EXPECT_EQ(Shell(top, top, "export DISPLAY=" + display + "; xdotool getwindowname " + window).out, caption);
    ASSERT_GT(dialog.process, 0) << "the box's program was not started";
    const std::string status = ReadText("/proc/" + std::to_string(dialog.process) + "/status");
    const auto resident = status.find("VmRSS:");
    ASSERT_NE(resident, std::string::npos);
    EXPECT_LT(std::stol(status.substr(resident + 6)), 200L << 10) << "kB resident: it read the markup";
    const bool went = GoesOnReturn(top, display, window, title);
    EXPECT_TRUE(went) << "the box did not go on OK";
    if (went) dialog.process = 0;
}

// ---- Kills and crowds ----------------------------------------------------------------------

// Starts the port with its standard output in the file given, once the gate (a pipe) is closed
// if one is given.
pid_t Spawn(const fs::path& tool, const int* gate = nullptr, const fs::path& said = "/dev/null") {
    const pid_t child = fork();
    if (child == 0) {
        char open;
        if (gate) {
            close(gate[1]);
            if (read(gate[0], &open, 1) < 0) _exit(126);
        }
        const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        ExecPort(tool.string());
    }
    return child;
}

class Crowd : public ::testing::Test {
protected:
    void SetUp() override {
        // The build names how this machine starts the port: a port it cannot start is a fault.
        ASSERT_EQ(StartFails(), 0) << "the port cannot be started here: " << std::strerror(StartFails());
        home = FreshFolder("quorvane-crowd-");
        fs::copy_file(QUORVANE_PORT, home / "quorvane");
    }
    void TearDown() override {
        if (!home.empty()) fs::remove_all(home);
    }
    fs::path home;
};

TEST_F(Crowd, KilledAtAnyMomentChangesNothingButTheMarker) {
    constexpr int Kills = 50;
    // The port reads no more than the first 701 bytes, whatever the archive's length.
    Bytes before = RandomArchive(64 << 10, 0x00);
    WriteFile(home / "preload.big", before);

    // One whole run tells how long a run takes.
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(Spawn(home / "quorvane"), &status, 0);
    const auto whole = std::chrono::steady_clock::now() - start;
    const Bytes after = ReadFile(home / "preload.big");
    before[700] = 0x64;
    ASSERT_TRUE(Intact(after, before));
    ASSERT_EQ(after[700], 0x64);

    std::mt19937 random(7);
    std::uniform_int_distribution<long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count() * 6 / 5);
    for (int kill = 0; kill < Kills; ++kill) {
        const pid_t child = Spawn(home / "quorvane");
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
        // A kill may come before the byte or after it, never half-way: one of the two values,
        // and every other byte and the length as they were.
        Bytes now = ReadFile(home / "preload.big");
        ASSERT_EQ(now.size(), before.size()) << "after kill " << kill;
        ASSERT_TRUE(now[700] == 0x00 || now[700] == 0x64) << "after kill " << kill << ": " << int{now[700]};
        now[700] = before[700];
        ASSERT_TRUE(now == before) << "a byte other than the marker changed after kill " << kill;
    }
}

// Instances started at once: each ends within its deadline, the archive is never corrupted,
// and the marker is where the runs that said they toggled it have left it.
TEST_F(Crowd, SeveralAtOnceNeverCorruptAndAllEnd) {
    constexpr int Rounds = 10, Instances = 8;
    Bytes before = RandomArchive(4 << 20, 0x64);
    WriteFile(home / "preload.big", before);

    int toggles = 0;
    for (int round = 0; round < Rounds; ++round) {
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < Instances; ++i)
            children.push_back(Spawn(home / "quorvane", gate, home / ("said-" + std::to_string(i))));
        close(gate[0]);
        close(gate[1]);  // all start at once
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        for (int i = 0; i < Instances; ++i) {
            int status = 0;
            pid_t ended = 0;
            while ((ended = waitpid(children[i], &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (ended == 0) {
                ::kill(children[i], SIGKILL);
                waitpid(children[i], &status, 0);
                ADD_FAILURE() << "an instance was still running at its deadline";
                continue;
            }
            // 1: another instance wrote the archive between this one's read and its write.
            EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1))
                << "an instance did not end well: " << status;
            const std::string said = ReadText(home / ("said-" + std::to_string(i)));
            if (said == "Quorvane: Popups uninstalled\n" || said == "Quorvane: Popups restored\n") ++toggles;
            else EXPECT_EQ(said, "") << "an instance that did not toggle said so";
        }
        const Bytes now = ReadFile(home / "preload.big");
        ASSERT_TRUE(Intact(now, before)) << "after round " << round;
        EXPECT_EQ(now[700], toggles % 2 == 0 ? 0x64 : 0x00)
            << "after round " << round << ", " << toggles << " runs said they toggled";
        before[700] = now[700];
    }
    EXPECT_GT(toggles, 0) << "no instance toggled";
}

}  // namespace
