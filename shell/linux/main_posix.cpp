// Linux entry: toggles, or reports on, the archive beside this executable or in the folder
// given, and says what it did as a command-line tool does.
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "app_title.h"
#include "desktop_box.h"
#include "in_place.h"
#include "port_report.h"
#include "quote.h"
#include "system_platform.h"
#include "translated.h"
#include "version.h"

namespace quorvane {
namespace {

constexpr char Version[] =
    PROGRAM_NAME " (" QUORVANE_TITLE ") " QUORVANE_VERSION "\n"
    QUORVANE_COPYRIGHT ".\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Writes text to a stream, keeping the reason of the first failure in error. On a terminal
// that has gone, each line is written at once and fails then, so the flush at the end has
// nothing left to fail.
void Print(std::FILE* stream, const char* text, int& error) {
    errno = 0;
    if (std::fputs(text, stream) < 0 && error == 0) error = errno;
}

// --help, a paragraph to a text, as translators take it.
void PrintHelp(int& outputError) {
    Print(stdout, _("Usage: quorvane [OPTION]... [FOLDER]\n"), outputError);
    Print(stdout,
          _("Switch the host application's popups off and on by toggling the marker byte\n"
            "(offset 700) of FOLDER/preload.big: 0x00 becomes 0x64 (popups uninstalled),\n"
            "0x64 becomes 0x00 (popups restored), any other value is left alone.\n"
            "Only that one byte is written, and only when it changes; at any size.\n"
            "FOLDER is the folder holding this program unless given.\n"
            "Started from a desktop, with no terminal, it also shows what it says in a box\n"
            "(zenity, kdialog or xmessage, else a notification); QUORVANE_NO_DIALOG=1 shows\n"
            "none.\n"),
          outputError);
    Print(stdout, "\n", outputError);
    Print(stdout,
          _("      --status   say what the marker byte holds, changing nothing\n"
            "  -h, --help     show this help and exit\n"
            "      --version  show the version and exit\n"
            "      --         end the options, so that FOLDER may begin with a dash\n"),
          outputError);
    Print(stdout, "\n", outputError);
    Print(stdout,
          _("Exit status:\n"
            "  0  done: the marker was toggled, or left as it was, and this was said\n"
            "  1  the archive could not be opened, read, or written and closed, or another\n"
            "     program changed it meanwhile, or it could not be checked after the write\n"
            "     (standard error says why, and after a write what the marker holds now);\n"
            "     or what was to be said could not be written\n"
            "  2  a usage error: nothing was touched\n"),
          outputError);
    Print(stdout, "\n", outputError);
    Print(stdout,
          _("Messages are in the language of the locale (LANG, LC_ALL), where a translation\n"
            "is installed; standard output's lines and the exit statuses are the same in\n"
            "every locale.\n"),
          outputError);
}

// Flushes and closes standard output, as GNU tools do. False when anything written to it was
// lost; error then holds the reason, or 0 where none is known.
bool CloseStandardOutput(int& error) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (error == 0) error = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (flushed && !closed) error = errno;
    return flushed && closed;
}

// Opens descriptors 0, 1 and 2 before anything else, so that the archive never takes one of
// them. A closed one becomes /dev/null opened the other way, so that using it still fails.
void KeepStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
}

// The user's locale: the port's words and the system's (a failure's reason, getopt's messages)
// in the user's language, and the characters that names are written in. Only these two
// categories, as the port writes no numbers or dates. It is loaded only where a person will
// read a text, or where a name outside printable ASCII is quoted. A toggle on a terminal loads
// none: loading it was most of what a start cost over the least a toggle costs. Where memory
// is short, the words stay in English.
//
// The port's catalogues are those installed with it, in share/locale beside the bin folder
// that holds it: /usr/share/locale for /usr/bin/quorvane, ~/.local/share/locale for
// ~/.local/bin/quorvane. A copy beside the archive finds none, and speaks English.
//
// It is loaded once. Loading it again would cost as much again, and make the C library look
// up afresh every text it has looked up already.
void UseTheUsersLocale() {
    if (std::strcmp(std::setlocale(LC_MESSAGES, nullptr), "C") != 0) return;
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof self) return;
    // The path is absolute: the program's own name goes, then its folder's.
    std::string prefix(self, static_cast<std::size_t>(length));
    prefix.resize(prefix.rfind('/'));
    prefix.resize(std::min(prefix.rfind('/'), prefix.size()));
    bindtextdomain(TextDomain, (prefix + "/share/locale").c_str());
}

// Whether a name is quoted alike in every locale: printable ASCII only.
bool Plain(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// Whether getopt may speak: an argument that is an option.
bool OptionGiven(int argc, char** argv) {
    return std::any_of(argv + 1, argv + argc, [](const char* argument) { return argument[0] == '-'; });
}

// Each line of standard error in one write, as it is unbuffered: lines of two ports never mix.
void PrintLines(const char* lines) {
    for (const char* line = lines; *line;) {
        const char* const end = std::strchr(line, '\n');
        const std::size_t length = end ? static_cast<std::size_t>(end - line) + 1 : std::strlen(line);
        std::fwrite(line, 1, length, stderr);
        line += length;
    }
}

// Says what the report says: its lines, then its box, started as dialog says.
void Speak(const Report& report, const DialogStart* dialog, int& outputError) {
    Print(stdout, report.out.c_str(), outputError);
    PrintLines(report.err.c_str());
    if (dialog && !report.box.empty()) ShowDesktopBox(*dialog, report.kind, report.box.c_str());
}

// Where memory runs out, which can only be before the archive is opened, the port says so as
// GNU tools do and ends: nothing was touched. It throws nothing, as a throw may itself need
// memory that is not there.
[[noreturn]] void MemoryExhausted() {
    // In English: finding the user's words needs memory.
    constexpr char message[] = PROGRAM_NAME ": memory exhausted\n";
    static_cast<void>(!write(STDERR_FILENO, message, sizeof message - 1));
    _exit(Failed);
}

// Closes standard output and returns status. If anything written there was lost, it says so
// on standard error, adds held (what the archive holds, which the lost lines told), and
// returns Failed.
int End(int status, int outputError, const char* held) {
    if (CloseStandardOutput(outputError)) return status;
    UseTheUsersLocale();
    if (outputError != 0) std::fprintf(stderr, PROGRAM_NAME ": %s: %s\n", _("write error"), std::strerror(outputError));
    else std::fprintf(stderr, PROGRAM_NAME ": %s\n", _("write error"));
    if (*held) std::fprintf(stderr, PROGRAM_NAME ": %s\n", held);
    return Failed;
}

// The most of a name a box shows: a few lines of a box's width.
constexpr std::size_t ShownName = 240;

// A quoted name as a box shows it. A name too long to leave room for the reason and the advice
// is cut in its middle, with an ellipsis the locale can show. Format characters are shown by
// their codes.
std::string Shown(const std::string& quoted) {
    const char* const mark = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? "\u2026" : "...";
    return WithFormatShown(ShortenedName(quoted, ShownName, mark));
}

// Says what was wrong in the command that started the port, in a box too where one is wanted;
// returns the usage error's status. argument is the one that was wrong.
int Misused(Misuse misuse, const char* argument, const Asked& asked, const DialogStart* box, int& outputError) {
    UseTheUsersLocale();
    const std::string quoted = QuoteName(argument);
    const Report report = ReportMisuse(misuse, quoted, asked.box ? Shown(quoted) : "", asked);
    Speak(report, box, outputError);
    return report.status;
}

// The options, and FOLDER where one is given: the exit status where they end the port at once
// (help, version, a usage error), else none.
std::optional<int> ReadArguments(int argc, char** argv, Asked& asked, const DialogStart* box, int& outputError) {
    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                         {"status", no_argument, nullptr, 's'},
                                         {"version", no_argument, nullptr, 'v'},
                                         {nullptr, 0, nullptr, 0}};
    // getopt_long's own messages tell an unknown option from one that takes no argument, in the
    // user's language. They name the port by its command name, however it was started. The
    // first wrong option ends the reading: it is the one named.
    argv[0] = const_cast<char*>(PROGRAM_NAME);
    for (int option; (option = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1;) {
        if (option == 'h') {
            PrintHelp(outputError);
            return Done;
        }
        if (option == 'v') {
            Print(stdout, Version, outputError);
            return Done;
        }
        if (option != 's') return Misused(Misuse::Option, argv[optind - 1], asked, box, outputError);
        asked.status = true;
    }
    if (argc - optind > 1) return Misused(Misuse::ExtraOperand, argv[optind + 1], asked, box, outputError);
    // An unset variable in a script ("$host") must not mean the root folder.
    if (optind < argc && argv[optind][0] == '\0') return Misused(Misuse::EmptyFolder, "", asked, box, outputError);
    asked.folderGiven = optind < argc;
    return std::nullopt;
}

// The folder named, or the one holding the executable (not the current directory), and the
// names the messages show. The archive's path is the folder's, trimmed of its final
// separators, followed by the archive's name: "host/" names "host/preload.big", and "/"
// names "/preload.big".
std::optional<int> NamesOf(const char* given, Names& names) {
    std::string& folder = names.folder;
    if (given) {
        folder = given;
    } else {
        char self[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) == sizeof self) return ENAMETOOLONG;
        // The binary's own name goes; the root keeps its slash.
        folder.assign(self, static_cast<std::size_t>(length));
        folder.resize(std::max<std::size_t>(folder.rfind('/'), 1));
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const Text archive = ArchivePath(folder == "/" ? "" : folder.c_str());
    if (!archive) MemoryExhausted();
    names.archive = archive.get();
    if (!Plain(folder)) UseTheUsersLocale();
    names.quotedFolder = QuoteName(folder);
    names.quotedArchive = QuoteName(names.archive);
    names.shownFolder = Shown(names.quotedFolder);
    names.shownArchive = Shown(names.quotedArchive);
    return std::nullopt;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
    using namespace quorvane;
    KeepStandardDescriptors();
    std::set_new_handler(MemoryExhausted);
    // A file-size limit at or below the marker's offset makes the write fail like any other,
    // instead of a signal killing the port. A reader that has gone makes the report fail, and
    // that is reported; the port is not killed after the archive was written.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // Standard output's buffer is the port's own, so that what is said once the byte is in
    // needs no memory: a line at a time on a terminal, as the C library would have it.
    char outputBuffer[BUFSIZ];
    std::setvbuf(stdout, outputBuffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof outputBuffer);

    // Memory is taken only here, before the archive is opened: the names, the report's room,
    // what starting a box needs and the box's notices in the user's words.
    Asked asked;
    asked.box = WantsDesktopBox();
    if (asked.box || OptionGiven(argc, argv)) UseTheUsersLocale();
    std::optional<DialogStart> dialog;
    if (asked.box) dialog.emplace();
    const DialogStart* const box = dialog ? &*dialog : nullptr;
    int outputError = 0;
    if (const auto ended = ReadArguments(argc, argv, asked, box, outputError)) return End(*ended, outputError, "");
    Names names;
    if (const auto unplaced = NamesOf(asked.folderGiven ? argv[optind] : nullptr, names)) {
        UseTheUsersLocale();
        const Report report = ReportUnplaced(*unplaced, asked);
        Speak(report, box, outputError);
        return End(report.status, outputError, "");
    }
    Report room = RoomFor(names);
    if (asked.box) LookUpNotices();

    SystemPlatform platform;
    const char* const archive = names.archive.c_str();
    const InPlaceResult result =
        asked.status ? InspectMarker(archive, platform) : RunMarkerToggleInPlace(archive, platform);
    // A failure's reason is the system's, in the user's words.
    if (!WentThrough(result.outcome)) UseTheUsersLocale();
    const Report report = ReportOn(result, names, asked, std::move(room));
    Speak(report, box, outputError);
    return End(report.status, outputError, report.held.c_str());
}
