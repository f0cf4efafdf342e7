#include "port_report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app_title.h"

namespace quorvane {
namespace {

// Appends to a text in a buffer of its own; a text that does not fit is cut short, never
// overrun.
template <std::size_t Size>
[[gnu::format(printf, 2, 3)]] void Append(char (&text)[Size], const char* format, ...) {
    const std::size_t used = std::strlen(text);
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text + used, Size - used, format, arguments);
    va_end(arguments);
}

// Says one line of a failure on standard error, after the port's name, and in the box where
// one is wanted.
template <typename... Arguments>
void Complain(Report& report, const Asked& asked, const char* format, Arguments... arguments) {
    char line[Report::Room / 2];
    std::snprintf(line, sizeof line, format, arguments...);
    Append(report.err, "quorvane: %s\n", line);
    if (asked.box) Append(report.box, "%s\n", line);
}

// A reason of the system's, or of the port's own, in words.
const char* ReasonOf(Error error) {
    switch (error) {
    case Locked: return "another program holds it locked";
    case NotAFile: return "not a regular file";
    case EndedEarly: return "it ended before its size";
    case Absent:
    case NoFolder:
    case LinkToNothing: return std::strerror(ENOENT);
    case NotOpen: return std::strerror(EBADF);
    default: return std::strerror(static_cast<int>(error));
    }
}

// What a marker byte says, as --status reports it.
struct Line {
    char text[64];
};

Line StatusOf(std::optional<std::uint8_t> marker) {
    Line line;
    if (!marker) std::snprintf(line.text, sizeof line.text, "no marker byte (archive of 700 bytes or fewer)");
    else if (*marker == MarkerUninstalled) std::snprintf(line.text, sizeof line.text, "popups off (marker byte 0x64)");
    else if (*marker == MarkerInstalled) std::snprintf(line.text, sizeof line.text, "popups on (marker byte 0x00)");
    else std::snprintf(line.text, sizeof line.text, "marker byte 0x%02X, neither on nor off", unsigned{*marker});
    return line;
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
    case Outcome::Removed:
    case Outcome::Resized:
    case Outcome::Unchecked:
    case Outcome::Uninstalled:
    case Outcome::Restored:
    case Outcome::LeftAlone:
    case Outcome::NoMarker: break;
    }
    return "cannot toggle";
}

bool Toggled(Outcome outcome) { return outcome == Outcome::Uninstalled || outcome == Outcome::Restored; }

// What the archive holds after a toggle: the value it was toggled to, or the marker as read
// where it was left as it was.
void SayWhatItHolds(char (&text)[Report::Room / 2], const Names& names, const Result& result) {
    std::snprintf(text, sizeof text, "%s %s: %s", names.quotedArchive.c_str(),
                  Toggled(result.outcome) || result.outcome == Outcome::Unchecked ? "was toggled" : "was left as it was",
                  StatusOf(result.now).text);
}

// What a fresh look after a doubtful write found.
void SayWhatItHoldsNow(Report& report, const Names& names, const Asked& asked, const Result& result,
                       const Result& now) {
    const char* const name = names.quotedArchive.c_str();
    if (now.outcome == Outcome::LeftAlone || now.outcome == Outcome::NoMarker)
        Complain(report, asked, "%s now: %s%s", name, StatusOf(now.marker).text,
                 now.marker == result.marker ? ", as it was" : "");
    else
        Complain(report, asked, "%s now: cannot be read: %s", name, ReasonOf(now.error));
}

void ReportFailure(Report& report, const Result& result, const Names& names, const Asked& asked,
                   const std::optional<Result>& now) {
    const char* const name = names.quotedArchive.c_str();
    const char* const doing = asked.status ? "read" : "toggled";
    const bool absent = result.outcome == Outcome::NotOpened &&
                        (result.error == Absent || result.error == NoFolder || result.error == LinkToNothing);
    switch (absent ? Outcome::NotOpened : result.outcome) {
    case Outcome::Removed:
        // No archive is left to look at, whatever reached the file that was there.
        Complain(report, asked, "%s was removed while it was being %s", name, doing);
        break;
    case Outcome::Changed: Complain(report, asked, "%s changed while it was being %s, left as it is now", name, doing); break;
    case Outcome::Resized:
        Complain(report, asked, "%s was cut or grown by another program while it was being toggled", name);
        break;
    case Outcome::Unchecked: {
        // The byte is in and the close kept it. Only the look at the path failed.
        Complain(report, asked, "cannot check %s after writing it: %s", name, ReasonOf(result.error));
        char held[sizeof report.held];
        SayWhatItHolds(held, names, result);
        Complain(report, asked, "%s", held);
        break;
    }
    default:
        if (!absent) {
            Complain(report, asked, "%s %s: %s", FailedStep(result.outcome), name,
                     ReasonOf(result.outcome == Outcome::NoMemory ? ENOMEM : result.error));
        } else if (result.error == LinkToNothing) {
            Complain(report, asked, "%s is a link to nothing", name);
        } else if (result.error == NoFolder) {
            Complain(report, asked, "cannot find the folder %s: %s", names.quotedFolder.c_str(), ReasonOf(result.error));
        } else if (!asked.folderGiven) {
            // An installed copy, whose own folder holds no archive: FOLDER is what it lacks.
            Complain(report, asked, "no preload.big in %s (give the host's folder: quorvane FOLDER)",
                     names.quotedFolder.c_str());
        } else {
            Complain(report, asked, "no preload.big in %s", names.quotedFolder.c_str());
        }
    }
    if (now) SayWhatItHoldsNow(report, names, asked, result, *now);
    // A double-click in the wrong folder is explained.
    if (asked.box)
        Append(report.box, "\n%s",
               absent ? "Copy quorvane into the host application's folder, next to preload.big, and start it there."
                      : "Close the host application, then start quorvane again.");
}

}  // namespace

bool LooksAgain(const Result& result) {
    return result.outcome == Outcome::NotWritten || result.outcome == Outcome::Resized;
}

Report ReportOn(const Result& result, const Names& names, const Asked& asked, const std::optional<Result>& now) {
    Report report;
    if (!WentThrough(result.outcome)) {
        report.status = Failed;
        ReportFailure(report, result, names, asked, now);
        return report;
    }
    if (asked.status) {
        Append(report.out, QUORVANE_TITLE ": %s\n", StatusOf(result.marker).text);
        return report;
    }
    if (result.outcome == Outcome::Uninstalled) {
        Append(report.out, QUORVANE_TITLE ": %s\n", NoticeUninstalled);
        if (asked.box) Append(report.box, "%s", NoticeUninstalled);
    } else if (result.outcome == Outcome::Restored) {
        Append(report.out, QUORVANE_TITLE ": Popups restored\n");
    } else if (result.outcome == Outcome::LeftAlone) {
        Append(report.out, QUORVANE_TITLE ": marker byte 0x%02X left alone (neither 0x00 nor 0x64)\n",
               unsigned{*result.marker});
    } else {
        Append(report.out, QUORVANE_TITLE ": no marker byte (archive of 700 bytes or fewer), left alone\n");
    }
    SayWhatItHolds(report.held, names, result);
    return report;
}

Report ReportUnplaced(int error, const Asked& asked) {
    Report report;
    report.status = Failed;
    Complain(report, asked, "cannot find the folder holding this program: %s", std::strerror(error));
    if (asked.box) Append(report.box, "\n%s", "Close the host application, then start quorvane again.");
    return report;
}

}  // namespace quorvane
