// Linux entry: toggles, or reports on, the archive beside this executable or in the folder
// given, and says what it did as a command-line tool does.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app_title.h"
#include "desktop_box.h"
#include "marker_toggle.h"
#include "posix_platform.h"
#include "quote.h"
#include "version.h"

namespace quorvane {
namespace {

enum ExitStatus { Done = 0, Failed = 1, Usage = 2 };

constexpr char Help[] =
    "Usage: quorvane [OPTION]... [FOLDER]\n"
    "Switch the host application's popups off and on by toggling the marker byte\n"
    "(offset 700) of FOLDER/preload.big: 0x00 becomes 0x64 (popups uninstalled),\n"
    "0x64 becomes 0x00 (popups restored), any other value is left alone.\n"
    "Only that one byte is written, and only when it changes; at any size.\n"
    "FOLDER is the folder holding this program unless given.\n"
    "\n"
    "      --status   say what the marker byte holds, changing nothing\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "      --         end the options, so that FOLDER may begin with a dash\n"
    "\n"
    "Exit status:\n"
    "  0  done: the marker was toggled, or left as it was, and this was said\n"
    "  1  the archive could not be opened, read, or written and closed, or another\n"
    "     program changed it meanwhile, or it could not be checked after the write\n"
    "     (standard error says why, and after a write what the marker holds now);\n"
    "     or what was to be said could not be written\n"
    "  2  a usage error: nothing was touched\n";

constexpr char Version[] =
    "quorvane (" QUORVANE_TITLE ") " QUORVANE_VERSION "\n"
    QUORVANE_COPYRIGHT ".\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The reason the first failed printf gave. On a terminal that has gone, each line is written
// at once and fails then, so the flush at the end has nothing left to fail.
int outputError = 0;

// printf to standard output, keeping the reason if it fails.
[[gnu::format(printf, 1, 2)]] void Say(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    errno = 0;
    if (std::vfprintf(stdout, format, arguments) < 0 && outputError == 0) outputError = errno;
    va_end(arguments);
}

// Flushes and closes standard output, as GNU tools do. False when anything written to it was
// lost; errno then holds the reason, or 0 where none is known.
bool CloseStandardOutput() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int error = outputError ? outputError : errno;
    const bool closed = std::fclose(stdout) == 0;
    if (!flushed) errno = error;
    return flushed && closed;
}

// Opens descriptors 0, 1 and 2 before anything else, so that the archive never takes one of
// them. A closed one becomes /dev/null opened the other way, so that using it still fails.
void KeepStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
}

// Whether what is said goes into a box too: a start from a desktop, with no terminal.
bool desktop = false;

void PrintNotice(const char* text) {
    Say(QUORVANE_TITLE ": %s\n", text);
    if (desktop) ShowDesktopBox(text);
}

// What the port has said of a failure, for the box, and what to do about it. A fixed buffer,
// so that keeping it needs no memory; the box may show it cut short, standard error never.
char failureText[2048];
std::size_t failureLength = 0;
const char* whatToDo = "Close the host application, then start quorvane again.";

// Says one line of a failure on standard error, after the port's name, and keeps it for the box.
[[gnu::format(printf, 1, 2)]] void Complain(const char* format, ...) {
    std::va_list arguments, kept;
    va_start(arguments, format);
    va_copy(kept, arguments);
    // One write for the line, as standard error is unbuffered: lines of two ports never mix.
    char line[256];
    std::snprintf(line, sizeof line, "quorvane: %s\n", format);
    std::vfprintf(stderr, line, arguments);
    const std::size_t room = sizeof failureText - failureLength;
    const int put = std::vsnprintf(failureText + failureLength, room, format, kept);
    if (put > 0) failureLength = std::min(failureLength + static_cast<std::size_t>(put), sizeof failureText - 2);
    failureText[failureLength++] = '\n';
    failureText[failureLength] = '\0';
    va_end(kept);
    va_end(arguments);
}

// Shows the failure in a box, with what to do: a double-click in the wrong folder is explained.
void ShowFailure() {
    char text[sizeof failureText + 128];
    std::snprintf(text, sizeof text, "%s\n%s", failureText, whatToDo);
    ShowDesktopBox(text);
}

int UsageError(const std::string& what) {
    if (!what.empty()) std::fprintf(stderr, "quorvane: %s\n", what.c_str());
    std::fputs("Try 'quorvane --help' for more information.\n", stderr);
    return Usage;
}

// One line's text, in a buffer of its own: what is said once the byte is in needs no memory.
struct Line {
    char text[64];
};

// What a marker byte says, as --status reports it.
Line StatusOf(std::optional<std::uint8_t> marker) {
    Line line;
    if (!marker) std::snprintf(line.text, sizeof line.text, "no marker byte (archive of 700 bytes or fewer)");
    else if (*marker == MarkerUninstalled) std::snprintf(line.text, sizeof line.text, "popups off (marker byte 0x64)");
    else if (*marker == MarkerInstalled) std::snprintf(line.text, sizeof line.text, "popups on (marker byte 0x00)");
    else std::snprintf(line.text, sizeof line.text, "marker byte 0x%02X, neither on nor off", unsigned{*marker});
    return line;
}

// Says what a toggle did, once the marker byte was written and checked. "Popups uninstalled"
// has been said already: it is the notice.
void PrintToggle(const Result& result) {
    if (result.outcome == Outcome::Restored) Say(QUORVANE_TITLE ": Popups restored\n");
    else if (result.outcome == Outcome::LeftAlone)
        Say(QUORVANE_TITLE ": marker byte 0x%02X left alone (neither 0x00 nor 0x64)\n", unsigned{*result.marker});
    else if (result.outcome == Outcome::NoMarker)
        Say(QUORVANE_TITLE ": no marker byte (archive of 700 bytes or fewer), left alone\n");
}

// Says on standard error what the archive holds after a toggle: the value it was toggled to,
// or the marker as read where it was left as it was.
void SayWhatItHolds(const std::string& name, bool toggled, std::optional<std::uint8_t> marker) {
    if (toggled) marker = marker == MarkerInstalled ? MarkerUninstalled : MarkerInstalled;
    Complain("%s %s: %s", name.c_str(), toggled ? "was toggled" : "was left as it was",
                 StatusOf(marker).text);
}

// The step that failed, as its message names it.
const char* FailedStep(Outcome outcome) {
    switch (outcome) {
    case Outcome::NotOpened: return "cannot open";
    case Outcome::NotSized: return "cannot get the size of";
    // Too large is the whole rewrite's limit alone: the port toggles at any size.
    case Outcome::TooLarge:
    case Outcome::NoMemory: return "no memory to read";
    case Outcome::NotRead: return "cannot read";
    case Outcome::NotWritten: return "cannot write to";
    // These have messages of their own, and the rest are no failure.
    case Outcome::Changed:
    case Outcome::Resized:
    case Outcome::Unchecked:
    case Outcome::Uninstalled:
    case Outcome::Restored:
    case Outcome::LeftAlone:
    case Outcome::NoMarker: break;
    }
    return "cannot toggle";
}

// Why a run failed. The run asks the C heap for memory, not the platform, so a lack of memory
// has a reason of its own.
const char* ReasonOf(const Result& result, const PosixPlatform& platform) {
    return result.outcome == Outcome::NoMemory ? std::strerror(ENOMEM) : platform.Reason();
}

// The folder and the archive, and their names as the messages show them. All are made before
// the run, so that nothing said once the byte is in needs memory.
struct Names {
    std::string folder, archive, quotedFolder, quotedArchive;
};

// Says what the archive holds now, looked at afresh, after a write that may or may not have
// kept the byte. The run's result gives the marker as it was read.
void SayWhatItHoldsNow(const Names& names, const Result& result) {
    PosixPlatform afresh;
    const Result now = InspectMarker(names.folder.c_str(), afresh);
    if (now.outcome == Outcome::LeftAlone || now.outcome == Outcome::NoMarker)
        Complain("%s now: %s%s", names.quotedArchive.c_str(), StatusOf(now.marker).text,
                     now.marker == result.marker ? ", as it was" : "");
    else
        Complain("%s now: cannot be read: %s", names.quotedArchive.c_str(),
                     ReasonOf(now, afresh));
}

// Says why the run failed, on standard error; folderGiven, whether FOLDER was named.
void ReportFailure(const Result& result, const PosixPlatform& platform, const Names& names, bool status,
                   bool folderGiven) {
    const char* const name = names.quotedArchive.c_str();
    const bool absent = result.outcome == Outcome::NotOpened && platform.Absent();
    const bool meanwhile = result.outcome == Outcome::NotWritten || result.outcome == Outcome::Resized ||
                           result.outcome == Outcome::Unchecked || result.outcome == Outcome::Changed;
    const char* const doing = status ? "read" : "toggled";
    struct stat link;
    if (absent) whatToDo = "Copy quorvane into the host application's folder, next to preload.big, and start it there.";
    if (absent && lstat(names.archive.c_str(), &link) == 0) {
        Complain("%s is a link to nothing", name);
    } else if (absent && access(names.folder.c_str(), F_OK) != 0) {
        const int error = errno;
        Complain("cannot find the folder %s: %s", names.quotedFolder.c_str(),
                     std::strerror(error));
    } else if (absent && !folderGiven) {
        // An installed copy, whose own folder holds no archive: FOLDER is what it lacks.
        Complain("no preload.big in %s (give the host's folder: quorvane FOLDER)",
                     names.quotedFolder.c_str());
    } else if (absent) {
        Complain("no preload.big in %s", names.quotedFolder.c_str());
    } else if (meanwhile && lstat(names.archive.c_str(), &link) != 0 && errno == ENOENT) {
        // No archive is left to look at, whatever reached the file that was there.
        Complain("%s was removed while it was being %s", name, doing);
    } else if (result.outcome == Outcome::Changed) {
        Complain("%s changed while it was being %s, left as it is now", name, doing);
    } else if (result.outcome == Outcome::Resized) {
        Complain("%s was cut or grown by another program while it was being toggled", name);
        SayWhatItHoldsNow(names, result);
    } else if (result.outcome == Outcome::Unchecked) {
        // The byte is in and the close kept it. Only the look at the path failed.
        Complain("cannot check %s after writing it: %s", name, platform.Reason());
        SayWhatItHolds(names.quotedArchive, true, result.marker);
    } else {
        Complain("%s %s: %s", FailedStep(result.outcome), name, ReasonOf(result, platform));
        // A close that failed may or may not have kept the byte: look again.
        if (result.outcome == Outcome::NotWritten) SayWhatItHoldsNow(names, result);
    }
}

// The run as the options and FOLDER ask, on the folder and archive it names. A toggle that went
// through is kept in toggled, for a report that standard output lost.
int Main(int argc, char** argv, Names& names, std::optional<Result>& toggled) {
    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                         {"status", no_argument, nullptr, 's'},
                                         {"version", no_argument, nullptr, 'v'},
                                         {nullptr, 0, nullptr, 0}};
    bool status = false;
    // getopt_long's own messages tell an unknown option from one that takes no argument. They
    // name the port as "quorvane", however it was started.
    argv[0] = const_cast<char*>("quorvane");
    for (int option; (option = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1;) {
        if (option == 'h') {
            Say("%s", Help);
            return Done;
        }
        if (option == 'v') {
            Say("%s", Version);
            return Done;
        }
        if (option == 's') {
            status = true;
            continue;
        }
        return UsageError("");
    }
    if (argc - optind > 1) return UsageError("extra operand " + QuoteName(argv[optind + 1]));
    // An unset variable in a script ("$host") must not mean the root folder.
    if (optind < argc && argv[optind][0] == '\0') return UsageError("FOLDER is empty");

    // The folder holding the executable, not the current directory.
    std::string& folder = names.folder;
    if (optind < argc) {
        folder = argv[optind];
    } else {
        std::error_code error;
        folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
        if (error) {
            Complain("cannot find the folder holding this program: %s", error.message().c_str());
            return Failed;
        }
    }
    // "host/" names the archive "host/preload.big", not "host//preload.big".
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    names.archive = (folder == "/" ? std::string() : folder) + ArchiveSuffix;
    names.quotedFolder = QuoteName(folder);
    names.quotedArchive = QuoteName(names.archive);

    PosixPlatform platform;
    const Result result = status ? InspectMarker(folder.c_str(), platform)
                                 : RunMarkerToggleInPlace(folder.c_str(), PrintNotice, platform);
    if (!WentThrough(result.outcome)) {
        ReportFailure(result, platform, names, status, optind < argc);
        return Failed;
    }
    if (status) {
        Say(QUORVANE_TITLE ": %s\n", StatusOf(result.marker).text);
    } else {
        PrintToggle(result);
        toggled = result;
    }
    return Done;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
    using namespace quorvane;
    KeepStandardDescriptors();
    // The user's locale for what may be shown of a file name, and for the system's messages.
    std::setlocale(LC_ALL, "");
    // A file-size limit at or below the marker's offset makes the write fail like any other,
    // instead of a signal killing the port. A reader that has gone makes the report fail, and
    // that is reported; the port is not killed after the archive was written.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    desktop = WantsDesktopBox();

    Names names;
    std::optional<Result> toggled;
    const int status = Main(argc, argv, names, toggled);
    if (desktop && failureLength > 0) ShowFailure();
    if (CloseStandardOutput()) return status;
    if (errno != 0) std::fprintf(stderr, "quorvane: write error: %s\n", std::strerror(errno));
    else std::fputs("quorvane: write error\n", stderr);
    if (toggled)
        SayWhatItHolds(names.quotedArchive,
                       toggled->outcome == Outcome::Uninstalled || toggled->outcome == Outcome::Restored,
                       toggled->marker);
    return Failed;
}
