// Linux entry: toggles, or reports on, the archive beside this executable or in the folder
// given, and says what it did as a command-line tool does.
#include <getopt.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app_title.h"
#include "marker_toggle.h"
#include "posix_platform.h"

namespace {

enum ExitStatus { Done = 0, Failed = 1, Usage = 2 };

constexpr char Help[] =
    "Usage: quorvane [OPTION]... [FOLDER]\n"
    "Switch the host application's popups off and on by toggling the marker byte (offset 700)\n"
    "of FOLDER/preload.big: 0x00 becomes 0x64 (popups uninstalled), 0x64 becomes 0x00 (popups\n"
    "restored), any other value is left alone. No other byte and not the length ever change.\n"
    "FOLDER is the folder holding this program unless given.\n"
    "\n"
    "      --status   say what the marker byte holds, changing nothing\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 the archive could not be read or written back (nothing was\n"
    "changed but perhaps the marker, and nothing is said on standard output), 2 a usage error.\n";

void PrintNotice(const char* text) { std::printf(QUORVANE_TITLE ": %s\n", text); }

int UsageError(const std::string& what) {
    std::fprintf(stderr, "quorvane: %s\nTry 'quorvane --help' for more information.\n", what.c_str());
    return Usage;
}

// What the marker byte says, for --status.
void PrintStatus(int marker) {
    if (marker == MarkerUninstalled) std::printf(QUORVANE_TITLE ": popups off (marker byte 0x64)\n");
    else if (marker == MarkerInstalled) std::printf(QUORVANE_TITLE ": popups on (marker byte 0x00)\n");
    else if (marker == NoMarkerByte) std::printf(QUORVANE_TITLE ": no marker byte (archive of 700 bytes or fewer)\n");
    else std::printf(QUORVANE_TITLE ": marker byte 0x%02X, neither on nor off\n", static_cast<unsigned>(marker));
}

// What a toggle did, once the archive was written back in full; "Popups uninstalled" was the
// notice itself.
void PrintToggle(const Result& result) {
    if (result.outcome == Outcome::Restored) std::printf(QUORVANE_TITLE ": Popups restored\n");
    else if (result.outcome == Outcome::LeftAlone)
        std::printf(QUORVANE_TITLE ": marker byte 0x%02X left alone (neither 0x00 nor 0x64)\n",
                    static_cast<unsigned>(result.marker));
    else if (result.outcome == Outcome::NoMarker)
        std::printf(QUORVANE_TITLE ": no marker byte (archive of 700 bytes or fewer), left alone\n");
}

const char* FailedStep(Outcome outcome) {
    switch (outcome) {
    case Outcome::NotOpened: return "cannot open";
    case Outcome::NotSized: return "cannot get the size of";
    case Outcome::NoMemory: return "no memory to read";
    case Outcome::NotRead: return "cannot read";
    default: return "cannot write back";
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Under a file-size limit below the archive's length the write-back fails like any other,
    // instead of the signal killing the port part-way.
    std::signal(SIGXFSZ, SIG_IGN);

    static const option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                         {"status", no_argument, nullptr, 's'},
                                         {"version", no_argument, nullptr, 'v'},
                                         {nullptr, 0, nullptr, 0}};
    bool status = false;
    opterr = 0;  // the messages are the port's own
    for (int option; (option = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1;) {
        if (option == 'h') {
            std::fputs(Help, stdout);
            return Done;
        }
        if (option == 'v') {
            std::printf("quorvane " QUORVANE_VERSION "\n");
            return Done;
        }
        if (option == 's') {
            status = true;
            continue;
        }
        const std::string given = optopt ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
        return UsageError("unknown option '" + given + "'");
    }
    if (argc - optind > 1) return UsageError("one FOLDER at most, not '" + std::string(argv[optind + 1]) + "'");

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
    const std::string archive = folder + ArchiveSuffix;

    PosixPlatform platform;
    const Result result = status ? InspectMarker(folder.c_str(), platform)
                                 : RunMarkerToggle(folder.c_str(), PrintNotice, platform);
    switch (result.outcome) {
    case Outcome::Uninstalled:
    case Outcome::Restored:
    case Outcome::LeftAlone:
    case Outcome::NoMarker:
        if (status) PrintStatus(result.marker);
        else PrintToggle(result);
        return std::fflush(stdout) == 0 ? Done : Failed;
    case Outcome::NotOpened:
        if (platform.Absent()) {
            std::fprintf(stderr, "quorvane: no preload.big in %s\n", folder.c_str());
            return Failed;
        }
        break;
    case Outcome::TooLarge:
        std::fprintf(stderr, "quorvane: %s is too large (2 GiB or more)\n", archive.c_str());
        return Failed;
    default:
        break;
    }
    std::fprintf(stderr, "quorvane: %s %s: %s\n", FailedStep(result.outcome), archive.c_str(), platform.Reason());
    return Failed;
}
