// Linux entry: toggles, or reports on, the archive beside this executable or in the folder
// given, and says what it did as a command-line tool does.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app_title.h"
#include "marker_toggle.h"
#include "posix_platform.h"
#include "quote.h"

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
    "     program changed it meanwhile (standard error says why, and after a\n"
    "     failed write what the marker holds now); or what was to be said could\n"
    "     not be written\n"
    "  2  a usage error: nothing was touched\n";

constexpr char Version[] =
    "quorvane (" QUORVANE_TITLE ") " QUORVANE_VERSION "\n"
    "Copyright (C) 2026 The Quorvane authors.\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Why the first write to standard output failed, where printf itself failed: on a terminal that
// has gone each line is written at once, and the flush at the end has nothing left to fail.
int outputError = 0;

// printf to standard output, keeping the reason if it fails.
[[gnu::format(printf, 1, 2)]] void Say(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    errno = 0;
    if (std::vfprintf(stdout, format, arguments) < 0 && outputError == 0) outputError = errno;
    va_end(arguments);
}

// Standard output checked to the end, as GNU tools do: false, with errno set to the reason (or
// 0 where none is known), when anything written to it was lost.
bool CloseStandardOutput() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int error = outputError ? outputError : errno;
    const bool closed = std::fclose(stdout) == 0;
    if (!flushed) errno = error;
    return flushed && closed;
}

// Descriptors 0, 1 and 2 are open before anything else is, so that the archive never takes
// one of them; one that was closed is /dev/null opened the other way, so using it still fails.
void KeepStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
}

void PrintNotice(const char* text) { Say(QUORVANE_TITLE ": %s\n", text); }

int UsageError(const std::string& what) {
    if (!what.empty()) std::fprintf(stderr, "quorvane: %s\n", what.c_str());
    std::fputs("Try 'quorvane --help' for more information.\n", stderr);
    return Usage;
}

std::string Hex(int byte) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

// What a marker byte says, as --status reports it.
std::string StatusOf(int marker) {
    if (marker == MarkerUninstalled) return "popups off (marker byte 0x64)";
    if (marker == MarkerInstalled) return "popups on (marker byte 0x00)";
    if (marker == NoMarkerByte) return "no marker byte (archive of 700 bytes or fewer)";
    return "marker byte " + Hex(marker) + ", neither on nor off";
}

// What a toggle did, once the marker byte was written and checked; "Popups uninstalled" was the
// notice itself.
void PrintToggle(const Result& result) {
    if (result.outcome == Outcome::Restored) Say(QUORVANE_TITLE ": Popups restored\n");
    else if (result.outcome == Outcome::LeftAlone)
        Say(QUORVANE_TITLE ": marker byte %s left alone (neither 0x00 nor 0x64)\n", Hex(result.marker).c_str());
    else if (result.outcome == Outcome::NoMarker)
        Say(QUORVANE_TITLE ": no marker byte (archive of 700 bytes or fewer), left alone\n");
}

// What the archive holds after a toggle that went through.
std::string AfterToggle(const Result& result) {
    if (result.outcome == Outcome::Uninstalled) return "was toggled: " + StatusOf(MarkerUninstalled);
    if (result.outcome == Outcome::Restored) return "was toggled: " + StatusOf(MarkerInstalled);
    return "was left as it was: " + StatusOf(result.marker);
}

const char* FailedStep(Outcome outcome) {
    switch (outcome) {
    case Outcome::NotOpened: return "cannot open";
    case Outcome::NotSized: return "cannot get the size of";
    case Outcome::NoMemory: return "no memory to read";
    case Outcome::NotRead: return "cannot read";
    default: return "cannot write to";
    }
}

// Says why the run failed, on standard error; folderGiven, whether FOLDER was named.
void ReportFailure(const Result& result, const PosixPlatform& platform, const std::string& folder,
                   const std::string& archive, bool status, bool folderGiven) {
    const std::string name = QuoteName(archive);
    const bool absent = result.outcome == Outcome::NotOpened && platform.Absent();
    const char* const doing = status ? "read" : "toggled";
    struct stat link;
    if (absent && lstat(archive.c_str(), &link) == 0) {
        std::fprintf(stderr, "quorvane: %s is a link to nothing\n", name.c_str());
    } else if (absent && access(folder.c_str(), F_OK) != 0) {
        const int error = errno;
        std::fprintf(stderr, "quorvane: cannot find the folder %s: %s\n", QuoteName(folder).c_str(),
                     std::strerror(error));
    } else if (absent && !folderGiven) {
        // An installed copy, whose own folder holds no archive: FOLDER is what it lacks.
        std::fprintf(stderr, "quorvane: no preload.big in %s (give the host's folder: quorvane FOLDER)\n",
                     QuoteName(folder).c_str());
    } else if (absent) {
        std::fprintf(stderr, "quorvane: no preload.big in %s\n", QuoteName(folder).c_str());
    } else if ((result.outcome == Outcome::Changed || result.outcome == Outcome::NotWritten) &&
               lstat(archive.c_str(), &link) != 0 && errno == ENOENT) {
        // Whatever reached the file that was there, no archive is left to look at.
        std::fprintf(stderr, "quorvane: %s was removed while it was being %s\n", name.c_str(), doing);
        return;
    } else if (result.outcome == Outcome::Changed) {
        std::fprintf(stderr, "quorvane: %s changed while it was being %s, left as it is now\n", name.c_str(), doing);
    } else {
        std::fprintf(stderr, "quorvane: %s %s: %s\n", FailedStep(result.outcome), name.c_str(), platform.Reason());
    }
    if (result.outcome != Outcome::NotWritten) return;
    // A close that failed may or may not have kept the byte: look again.
    PosixPlatform afresh;
    const Result now = InspectMarker(folder.c_str(), afresh);
    if (now.outcome == Outcome::LeftAlone || now.outcome == Outcome::NoMarker)
        std::fprintf(stderr, "quorvane: %s now: %s%s\n", name.c_str(), StatusOf(now.marker).c_str(),
                     now.marker == result.marker ? ", as it was" : "");
    else
        std::fprintf(stderr, "quorvane: %s now: cannot be read: %s\n", name.c_str(), afresh.Reason());
}

// The run as the options and FOLDER ask; what the archive holds once toggled goes to held, for
// a report that standard output lost.
int Main(int argc, char** argv, std::string& held) {
    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                         {"status", no_argument, nullptr, 's'},
                                         {"version", no_argument, nullptr, 'v'},
                                         {nullptr, 0, nullptr, 0}};
    bool status = false;
    // getopt_long's own messages, which tell an unknown option from one that takes no argument,
    // under the port's name however it was started.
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
    std::string folder;
    if (optind < argc) {
        folder = argv[optind];
    } else {
        std::error_code error;
        folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
        if (error) {
            std::fprintf(stderr, "quorvane: cannot find the folder holding this program: %s\n", error.message().c_str());
            return Failed;
        }
    }
    // "host/" names the archive "host/preload.big", not "host//preload.big".
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string archive = (folder == "/" ? std::string() : folder) + ArchiveSuffix;

    PosixPlatform platform;
    const Result result = status ? InspectMarker(folder.c_str(), platform)
                                 : RunMarkerToggleInPlace(folder.c_str(), PrintNotice, platform);
    if (!WrittenBack(result.outcome)) {
        ReportFailure(result, platform, folder, archive, status, optind < argc);
        return Failed;
    }
    if (status) {
        Say(QUORVANE_TITLE ": %s\n", StatusOf(result.marker).c_str());
    } else {
        PrintToggle(result);
        held = QuoteName(archive) + " " + AfterToggle(result);
    }
    return Done;
}

}  // namespace

int main(int argc, char** argv) {
    KeepStandardDescriptors();
    // The user's locale for what may be shown of a file name, and for the system's messages.
    std::setlocale(LC_ALL, "");
    // Under a file-size limit at or below the marker's offset the write fails like any other,
    // instead of the signal killing the port; a reader that has gone makes the report
    // fail, reported, instead of killing the port after the archive was written.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    std::string held;
    const int status = Main(argc, argv, held);
    if (CloseStandardOutput()) return status;
    if (errno != 0) std::fprintf(stderr, "quorvane: write error: %s\n", std::strerror(errno));
    else std::fputs("quorvane: write error\n", stderr);
    if (!held.empty()) std::fprintf(stderr, "quorvane: %s\n", held.c_str());
    return Failed;
}
