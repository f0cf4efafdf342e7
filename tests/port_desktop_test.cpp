// The port started from a desktop: the box it shows, and only there.
#include "port_support.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace {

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
    std::optional<unsigned char> marker = std::nullopt;  // no value: no archive
    int status;
    const char* shown;  // the stand-in's name and arguments, a line each; empty for no box
    // Entries on PATH before the stand-ins' folder, with the port started in the game's folder,
    // which holds a zenity of its own (as does its "sub" folder).
    const char* pathBefore = nullptr;
    const char* folder = nullptr;  // FOLDER, in the test's own folder; the port's folder if none
    bool readOnly = false;         // the archive cannot be written: as a user, a read-only file
    bool readOnlyMount = false;    // FOLDER is a read-only mount, holding the archive
    bool archiveIsAFolder = false;  // preload.big, in FOLDER, is a folder
    // In a locale of these characters, compiled for the test: "ISO-8859-1" (de_DE) or "EUC-JP"
    // (ja_JP); C.UTF-8 if none.
    const char* charset = nullptr;
    std::size_t length = 4096;      // the archive's
    const char* fault = nullptr;    // what the preloaded library makes fail, as QUORVANE_FAULT names it
    const char* after = nullptr;    // an argument after FOLDER, as a folder's name with a space unquoted gives
    bool folderMissing = false;     // FOLDER is not made: a card that is out
    bool fullMount = false;         // FOLDER is a full drive, holding a sparse archive whose marker is in a hole
    // In this language's locale (in charset, else UTF-8), with the port's catalogues installed
    // beside it, as share/locale is beside bin.
    const char* language = nullptr;
    const char* err = nullptr;  // standard error, where it is checked
};

void PrintTo(const Desktop& row, std::ostream* out) { *out << row.name; }

// Whether text holds a character of UTF-8 beyond ASCII: a lead byte and its continuations.
bool HoldsUtf8(std::string_view text) {
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        const auto lead = static_cast<unsigned char>(text[at]), next = static_cast<unsigned char>(text[at + 1]);
        if (lead >= 0xC2 && lead <= 0xF4 && (next & 0xC0) == 0x80) return true;
    }
    return false;
}

class OnADesktop : public PortIn, public ::testing::WithParamInterface<Desktop> {};

// A stand-in for a dialog program: it records its id, its name and its arguments, a line each,
// and becomes a process that waits, as a box waits for OK.
void MakeStandIn(const fs::path& program) {
    std::ofstream(program) << "#!/bin/sh\n"
                              // The shell's own signals as it started, read by the shell itself: a
                              // program it started would read them while the shell waits for it,
                              // with what it blocks then.
                              "while read -r line; do echo \"$line\"; done < /proc/self/status > \"$RECORD.status\"\n"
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
#ifndef QUORVANE_FAULTS
    if (row.fault) GTEST_SKIP() << "the sanitizers' allocator cannot be preloaded over";
    const std::string faults;
#else
    const std::string faults = row.fault ? QUORVANE_FAULTS : "";
#endif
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
    if (row.fault) environment.push_back(std::string("QUORVANE_FAULT=") + row.fault);
    if (!faults.empty() && !Emulated()) environment.push_back("LD_PRELOAD=" + faults);
    std::istringstream assignments(row.environment);
    for (std::string assignment; assignments >> assignment;) environment.push_back(assignment);
    if (row.charset || row.language) {
        const std::string source = row.language                                   ? row.language
                                   : std::string_view(row.charset) == "EUC-JP" ? "ja_JP"
                                                                                 : "de_DE";
        const std::string charset = row.charset ? row.charset : "UTF-8";
        ASSERT_FALSE(CompiledLocale(top, source, charset).empty()) << ReadText(top / "localedef.log");
        std::replace(environment.begin(), environment.end(), std::string("LC_ALL=C.UTF-8"),
                     "LC_ALL=" + source + "." + charset);
        environment.push_back("LOCPATH=" + (top / "locales").string());
        if (!std::string_view(QUORVANE_GCONV).empty()) environment.push_back("GCONV_PATH=" QUORVANE_GCONV);
    }
    if (row.language) {
        fs::create_directories(top / "share");
        fs::copy(QUORVANE_CATALOGUES, top / "share/locale", fs::copy_options::recursive);
    }
    std::vector<char*> envp;
    for (std::string& assignment : environment) envp.push_back(assignment.data());
    envp.push_back(nullptr);
    const std::string folder = row.folder ? (top / row.folder).string() : "";
    if (row.folder && !row.folderMissing) fs::create_directories(folder);
    // A file system of the test's own, made read-only once it holds the archive.
    struct Unmounting {
        std::string point;
        ~Unmounting() {
            if (!point.empty()) umount2(point.c_str(), MNT_DETACH);
        }
    } mounted;
    if (row.archiveIsAFolder) fs::create_directories(fs::path(folder) / "preload.big");
    // A drive of the test's own, filled up: the marker's block is a hole that no space is left for.
    if (row.fullMount) {
        if (!IsRoot() || mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "only root can mount";
        mounted.point = folder;
        std::ofstream(fs::path(folder) / "preload.big").close();
        fs::resize_file(fs::path(folder) / "preload.big", 1 << 20);
        std::ofstream filler(fs::path(folder) / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()) && filler.flush()) {}
    }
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
        for (const std::string& word : Starting(port, faults)) words.push_back(word);
        if (row.folder) words.push_back(folder);
        if (row.after) words.push_back(row.after);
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
        // It starts as a program started afresh does: the signals the port ignores are not
        // ignored there, and none is blocked.
        std::istringstream status(ReadText(records / "shown.status"));
        std::map<std::string, unsigned long long> masks;
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("SigIgn:") || line.starts_with("SigBlk:"))
                masks[line.substr(0, 6)] = std::stoull(line.substr(7), nullptr, 16);
        constexpr unsigned long long pipe = 1ull << (SIGPIPE - 1), fileSize = 1ull << (SIGXFSZ - 1);
        EXPECT_EQ(masks.count("SigIgn"), 1u) << "the box's signals were not recorded";
        EXPECT_EQ(masks["SigIgn"] & (pipe | fileSize), 0u) << "the box ignores SIGPIPE or SIGXFSZ";
        EXPECT_EQ(masks["SigBlk"], 0u) << "the box has signals blocked";
        kill(-child, SIGKILL);
        recorded.erase(0, recorded.find('\n') + 1);
    }
    // Every character whole in the locale's own set: the dialog would refuse the text otherwise,
    // and xmessage's lines, broken by the port, show none cut in two.
    const bool eucJp = row.charset && std::string_view(row.charset) == "EUC-JP";
    if (eucJp || (!row.charset && recorded.starts_with("xmessage\n"))) {
        std::ofstream(top / "shown.text", std::ios::binary) << recorded;
        const std::string check = std::string("iconv -f ") + (eucJp ? "EUC-JP" : "UTF-8") + " -t UTF-8 '" +
                                  (top / "shown.text").string() + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0) << "not valid in the locale's characters: " << recorded;
    }
    if (row.charset && std::string_view(row.charset) == "ISO-8859-1") {
        EXPECT_FALSE(HoldsUtf8(recorded)) << "UTF-8 in ISO-8859-1: " << recorded;
        if (expected.find("{cut}") != std::string::npos) {
            EXPECT_NE(recorded.find("..."), std::string::npos) << "no mark where the name was shortened";
        }
    }
    if (row.err) {
        EXPECT_EQ(ReadText(top / "err"), Replaced(Expand(row.err), "{top}", top.string()));
    }
    // A line that xmessage gets is 50 characters at most: its font is wider than a terminal's.
    if (recorded.starts_with("xmessage\n")) {
        std::istringstream lines(recorded);
        for (std::string line; std::getline(lines, line);) {
            const auto characters = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
            EXPECT_LE(characters, 50) << "too wide for xmessage: " << line;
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
    if (row.fault) {
        EXPECT_EQ(ReadText(top / "out"), row.marker == 0x00 ? "Quorvane: Popups uninstalled\n" : "Quorvane: Popups restored\n");
        EXPECT_EQ(ReadFile(home / "preload.big"), Archive(row.length, row.marker == 0x00 ? 0x64 : 0x00));
    }
}

#define Zenity(kind, text) "zenity\n--" kind "\n--title=Quorvane\n--no-markup\n--text\n" text "\n"
#define Kdialog(kind, text) "kdialog\n--title\nQuorvane\n--" kind "\n<qt><p style=\"white-space:pre-wrap\">" text "</p></qt>\n"
#define Xmessage(text) "xmessage\n-title\nQuorvane\n-buttons\nOK:0\n-default\nOK\n-center\n-xrm\n*international: true\n" text "\n"
#define Uninstalled "Popups uninstalled"
#define Copy "Copy quorvane into the host application's folder, next to preload.big, and start it there."
#define Again "Start quorvane again. If it fails the same way, check the drive that holds the game."
#define NotTheGames                                                                                               \
    "The folder quorvane was given holds no preload.big: it is not the game's folder. Correct the folder in the " \
    "launcher or the command that starts quorvane."
#define Verify "Check the game's files in the launcher (Steam: Properties, Installed Files, Verify integrity)"

// A folder's name of 60 e-acute and 60 u-umlaut, two bytes each in UTF-8.
const std::string Accents = [] {
    std::string name;
    for (int letter = 0; letter < 60; ++letter) name += "\u00E9";
    for (int letter = 0; letter < 60; ++letter) name += "\u00FC";
    return name;
}();

// A folder's name of 465 bytes in EUC-JP, two levels of the kanji for "day" (bytes C6 FC, which
// by UTF-8's rules are no character) ending in the one for "foot" (C2 AD, by UTF-8's a soft
// hyphen).
const std::string EucJpFolder = [] {
    std::string level;
    for (int kanji = 0; kanji < 115; ++kanji) level += "\xC6\xFC";
    return level + "\xC2\xAD/" + level + "\xC2\xAD";
}();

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
        // An error says so in its first word, as xmessage shows no icon.
        Desktop{"XmessageWrapsItsLines", "DISPLAY=:9", "xmessage", -1, {}, 1,
                Xmessage("Error: no preload.big in\n'{home}'\n\nCopy quorvane into the host application's folder,\n"
                         "next to preload.big, and start it there.")},
        Desktop{"XmessageWrapsALongName", "DISPLAY=:9", "xmessage", -1, {}, 1,
                Xmessage("Error: no preload.big in\n'{top}/long/{cut}'\n\nThe folder quorvane was given holds no\n"
                         "preload.big: it is not the game's folder. Correct\nthe folder in the launcher or the command "
                         "that\nstarts quorvane."),
                nullptr, LongFolder.c_str()},
        // A name of two-byte characters is broken between them.
        Desktop{"XmessageWrapsANameOfAccents", "DISPLAY=:9", "xmessage", -1, {}, 1,
                Xmessage("Error: cannot find the folder\n{cut}\n\nThe folder quorvane was given is not there. If the\n"
                         "game is on a card or another drive, connect it,\nthen start quorvane again; otherwise correct "
                         "the\nfolder in the launcher or the command that starts\nquorvane."),
                nullptr, Accents.c_str(), false, false, false, nullptr, 4096, nullptr, nullptr, true},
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
                               "knows it: popups on is 0x00, popups off is 0x64. It was left as it is. Check that "
                               "this is the game's folder. If the game was updated, this quorvane may not know its "
                               "new archive: look for a newer one where you got it, and ask there.")},
        Desktop{"TooShort", "DISPLAY=:9", "zenity", -1, 0x00, 0,
                Zenity("info", "no marker byte (archive of 700 bytes or fewer), left alone\n\npreload.big is too "
                               "short to be the host application's archive. It was left as it is. Check that this "
                               "is the game's folder, then check the game's files in the launcher (Steam: "
                               "Properties, Installed Files, Verify integrity)."),
                nullptr, nullptr, false, false, false, nullptr, 700},
        // A double-click in the wrong folder is explained as an error, in a player's words.
        Desktop{"NoArchive", "DISPLAY=:9", "zenity", -1, {}, 1, Zenity("error", "no preload.big in '{home}'\n\n" Copy)},
        Desktop{"NoArchiveOnKde", "DISPLAY=:9 XDG_CURRENT_DESKTOP=KDE", "kdialog", -1, {}, 1,
                Kdialog("error", "no preload.big in '{home}'\n\n" Copy)},
        // A file that the player may not change: why, and not to close the host.
        Desktop{"ReadOnlyArchive", "DISPLAY=:9", "zenity", -1, 0x00, 1,
                Zenity("error", "cannot open '{home}/preload.big': Permission denied\n\npreload.big cannot be changed: "
                                "the file is read-only, or it belongs to another user. Make the file writable in its "
                                "properties, or start quorvane as the user who installed the game."),
                nullptr, nullptr, true},
        Desktop{"ReadOnlyMount", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "cannot open '{top}/drive/preload.big': Read-only file system\n\nThe drive that "
                                "holds the game is read-only: mounted so, or a card whose lock switch is on. Make it "
                                "writable (slide the card's switch back, or mount the drive for writing), or move the "
                                "game to a drive that is, then start quorvane again."),
                nullptr, "drive", false, true},
        Desktop{"FullDrive", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "cannot write to '{top}/drive/preload.big': No space left on device\n'{top}/drive/"
                                "preload.big' now: popups on (marker byte 0x00), as it was\n\nThe drive that holds "
                                "the game is full, or this user may write no more to it. Free some space on it, then "
                                "start quorvane again."),
                nullptr, "drive", false, false, false, nullptr, 4096, nullptr, nullptr, false, true},
        // A launcher's folder that is there but not the game's, one that is not there (a card
        // that is out), and one with a space that is not in quotes.
        Desktop{"FolderGivenWithoutTheArchive", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "no preload.big in '{top}/Games'\n\n" NotTheGames), nullptr, "Games"},
        Desktop{"FolderGivenOnACardThatIsOut", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "cannot find the folder '{top}/card/Host': No such file or directory\n\nThe folder "
                                "quorvane was given is not there. If the game is on a card or another drive, connect "
                                "it, then start quorvane again; otherwise correct the folder in the launcher or the "
                                "command that starts quorvane."),
                nullptr, "card/Host", false, false, false, nullptr, 4096, nullptr, nullptr, true},
        Desktop{"FolderWithASpaceUnquoted", "DISPLAY=:9", "zenity", -1, {}, 2,
                Zenity("error", "extra operand 'Game'\n\nThe command that starts quorvane gives it more than one folder: "
                                "a folder whose name holds spaces must be in quotes. Correct the command in the "
                                "launcher, as in quorvane \"/games/My Game\"."),
                nullptr, "My", false, false, false, nullptr, 4096, nullptr, "Game"},
        Desktop{"OptionMistyped", "DISPLAY=:9", "zenity", -1, {}, 2,
                Zenity("error", "The command that starts quorvane gives it '--statuss', which it does not take.\n\n"
                                "Correct the command in the launcher: quorvane takes the game's folder, in quotes where "
                                "it holds spaces, as in quorvane \"/games/My Game\"."),
                nullptr, "Host", false, false, false, nullptr, 4096, nullptr, "--statuss"},
        // Markup in a folder's name is shown as typed, never read.
        Desktop{"MarkupInTheNameOnKde", "DISPLAY=:9 XDG_CURRENT_DESKTOP=KDE", "kdialog", -1, 0x00, 1,
                Kdialog("error", "no preload.big in '{top}/&lt;img src=/dev/zero&gt;x&lt;b&gt;bold&lt;/b&gt; &amp;amp;'\n\n" NotTheGames),
                nullptr, "<img src=/dev/zero>x<b>bold</b> &amp;"},
        Desktop{"MarkupInTheName", "DISPLAY=:9", "zenity", -1, 0x00, 1,
                Zenity("error", "no preload.big in '{top}/<img src=/dev/zero>x<b>bold</b> &amp;'\n\n" NotTheGames), nullptr,
                "<img src=/dev/zero>x<b>bold</b> &amp;"},
        // A right-to-left override in a name would turn the rest of the line around.
        Desktop{"OverrideInTheArchivesName", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "cannot open '{top}/Host<U+202E>gib.daolerp/preload.big': Is a directory\n\nThere is "
                                "a folder named preload.big where the game's archive should be. " Verify ", then "
                                "start quorvane again."),
                nullptr, "Host\u202Egib.daolerp", false, false, true},
        Desktop{"OverrideInTheName", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "no preload.big in '{top}/Host<U+202E>gib.daolerp'\n\n" NotTheGames), nullptr,
                "Host\u202Egib.daolerp"},
        // A name too long for a box is shortened in its middle, and the reason and what to do
        // are shown whole.
        Desktop{"LongFolderName", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "no preload.big in '{top}/long/{cut}aaa'\n\n" NotTheGames), nullptr, LongFolder.c_str()},
        Desktop{"LongArchiveName", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "cannot open '{top}/long/{cut}aaa/preload.big': Is a directory\n\nThere is a folder "
                                "named preload.big where the game's archive should be. " Verify ", then start quorvane "
                                "again."),
                nullptr, LongFolder.c_str(), false, false, true},
        Desktop{"LongNameInLatin1", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "no preload.big in '{top}/long/{cut}aaa'\n\n" NotTheGames), nullptr, LongFolder.c_str(),
                false, false, false, "ISO-8859-1"},
        // A name in another character set than UTF-8 is shortened between its own characters.
        Desktop{"LongNameInEucJp", "DISPLAY=:9", "zenity", -1, {}, 1,
                Zenity("error", "no preload.big in '{top}/{cut}\xC2\xAD'\n\n" NotTheGames), nullptr,
                EucJpFolder.c_str(), false, false, false, "EUC-JP"},
        // Where no dialog program is there, the desktop's notification service carries it.
        Desktop{"NotificationOnly", "DISPLAY=:9", "notify-send", -1, 0x00, 0,
                "notify-send\n--app-name=Quorvane\n--\nQuorvane\nPopups uninstalled\n"},
        Desktop{"NotificationOfAnError", "WAYLAND_DISPLAY=wayland-0", "notify-send xmessage", -1, {}, 1,
                "notify-send\n--app-name=Quorvane\n--urgency=critical\n--\nQuorvane\nno preload.big in "
                "'{top}/&lt;b&gt;'\n\nThe folder quorvane was given holds no preload.big: it is not the game's "
                "folder. Correct the folder in the launcher or the command that starts quorvane.\n",
                nullptr, "<b>"},
        // PATH entries that name the folder the port was started in are passed over.
        Desktop{"EmptyPathEntry", "DISPLAY=:9", "zenity", -1, 0x00, 0, Zenity("info", Uninstalled), ":"},
        Desktop{"DotPathEntry", "DISPLAY=:9", "zenity", -1, 0x00, 0, Zenity("info", Uninstalled), ".:"},
        Desktop{"RelativePathEntry", "DISPLAY=:9", "zenity", -1, 0x00, 0, Zenity("info", Uninstalled), "sub:"},
        // Once the byte is in, the box needs no memory: a player who saw nothing would start
        // it again and undo it.
        Desktop{"NoMemoryOnceUninstalled", "DISPLAY=:9", "zenity", -1, 0x00, 0, Zenity("info", Uninstalled), nullptr,
                nullptr, false, false, false, nullptr, 4096, "memory-after-write"},
        Desktop{"NoMemoryOnceRestored", "DISPLAY=:9", "zenity", -1, 0x64, 0, Zenity("info", "Popups restored"), nullptr,
                nullptr, false, false, false, nullptr, 4096, "memory-after-write"},
        // In the player's language, where the port's catalogues are installed with it; standard
        // output as it is in every locale.
        Desktop{.name = "Spanish", .environment = "DISPLAY=:9", .dialogs = "zenity", .terminal = -1, .marker = 0x00,
                .status = 0, .shown = Zenity("info", "Ventanas emergentes desinstaladas"), .language = "es_ES"},
        Desktop{.name = "German", .environment = "DISPLAY=:9", .dialogs = "zenity", .terminal = -1, .marker = 0x00,
                .status = 0, .shown = Zenity("info", "Pop-ups deinstalliert"), .language = "de_DE"},
        Desktop{.name = "French", .environment = "DISPLAY=:9", .dialogs = "zenity", .terminal = -1, .marker = 0x00,
                .status = 0, .shown = Zenity("info", "Pop-ups désinstallés"), .language = "fr_FR"},
        Desktop{.name = "BrazilianPortuguese", .environment = "DISPLAY=:9", .dialogs = "zenity", .terminal = -1,
                .marker = 0x00, .status = 0, .shown = Zenity("info", "Pop-ups desinstalados"), .language = "pt_BR"},
        Desktop{.name = "Russian", .environment = "DISPLAY=:9", .dialogs = "zenity", .terminal = -1, .marker = 0x00,
                .status = 0, .shown = Zenity("info", "Всплывающие окна удалены"), .language = "ru_RU"},
        Desktop{.name = "SimplifiedChinese", .environment = "DISPLAY=:9", .dialogs = "zenity", .terminal = -1,
                .marker = 0x00, .status = 0, .shown = Zenity("info", "弹窗已卸载"), .language = "zh_CN"},
        // A failure, the system's reason too, in the box and on standard error.
        Desktop{.name = "SpanishReadOnlyArchive", .environment = "DISPLAY=:9", .dialogs = "zenity", .terminal = -1,
                .marker = 0x00, .status = 1,
                .shown = Zenity("error", "no se puede abrir '{home}/preload.big': Permiso denegado\n\npreload.big no se "
                                         "puede cambiar: el archivo es de solo lectura o pertenece a otro usuario. Haz "
                                         "que se pueda escribir en sus propiedades, o inicia quorvane como el usuario "
                                         "que instaló el juego."),
                .readOnly = true, .language = "es_ES",
                .err = "quorvane: no se puede abrir '{home}/preload.big': Permiso denegado\n"},
        // In a locale of another character set, its letters as that set writes them.
        Desktop{.name = "GermanInLatin1", .environment = "DISPLAY=:9", .dialogs = "zenity", .terminal = -1, .status = 1,
                .shown = Zenity("error", "kein preload.big in '{top}/Spiele'\n\nDer Ordner, den quorvane bekommen hat, "
                                         "enth\xE4lt kein preload.big: Es ist nicht der Ordner des Spiels. Korrigieren Sie "
                                         "den Ordner im Launcher oder im Befehl, der quorvane startet."),
                .folder = "Spiele", .charset = "ISO-8859-1", .language = "de_DE",
                .err = "quorvane: kein preload.big in '{top}/Spiele'\n"},
        // The notice, looked up before the byte goes in, needs no memory once it is in.
        Desktop{.name = "SpanishWithNoMemoryOnceUninstalled", .environment = "DISPLAY=:9", .dialogs = "zenity",
                .terminal = -1, .marker = 0x00, .status = 0, .shown = Zenity("info", "Ventanas emergentes desinstaladas"),
                .fault = "memory-after-write", .language = "es_ES"}),
    [](const auto& info) { return std::string(info.param.name); });

#undef Zenity
#undef Kdialog
#undef Xmessage
#undef Uninstalled
#undef Copy
#undef Again
#undef NotTheGames
#undef Verify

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

}  // namespace
