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

// How a failure's lines are said: on standard error after the port's name, naming things in
// full, with the hint a terminal's user needs; in a box, naming them shortened, with no
// command-line words.
struct Voice {
    const char* prefix;
    const char* folder;
    const char* archive;
    bool onTerminal;
};

// Says one line, in the voice given.
template <std::size_t Size, typename... Arguments>
void Say(char (&text)[Size], const Voice& voice, const char* format, Arguments... arguments) {
    Append(text, "%s", voice.prefix);
    Append(text, format, arguments...);
    Append(text, "\n");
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
template <std::size_t Size>
void SayWhatItHolds(char (&text)[Size], const char* archive, const Result& result) {
    Append(text, "%s %s: %s", archive,
           Toggled(result.outcome) || result.outcome == Outcome::Unchecked ? "was toggled" : "was left as it was",
           StatusOf(result.now).text);
}

// Whether there was no archive at the path: nothing, or a link to nothing, or no folder.
bool Missing(const Result& result) {
    return result.outcome == Outcome::NotOpened &&
           (result.error == Absent || result.error == NoFolder || result.error == LinkToNothing);
}

// Says why the run failed, and after a doubtful write what a fresh look found.
template <std::size_t Size>
void SayFailure(char (&text)[Size], const Voice& voice, const Result& result, const Asked& asked,
                const std::optional<Result>& now) {
    const char* const name = voice.archive;
    const char* const doing = asked.status ? "read" : "toggled";
    switch (result.outcome) {
    case Outcome::Removed:
        // No archive is left to look at, whatever reached the file that was there.
        Say(text, voice, "%s was removed while it was being %s", name, doing);
        break;
    case Outcome::Changed: Say(text, voice, "%s changed while it was being %s, left as it is now", name, doing); break;
    case Outcome::Resized:
        Say(text, voice, "%s was cut or grown by another program while it was being toggled", name);
        break;
    case Outcome::Unchecked: {
        // The byte is in and the close kept it. Only the look at the path failed.
        Say(text, voice, "cannot check %s after writing it: %s", name, ReasonOf(result.error));
        Append(text, "%s", voice.prefix);
        SayWhatItHolds(text, name, result);
        Append(text, "\n");
        break;
    }
    default:
        if (!Missing(result)) {
            Say(text, voice, "%s %s: %s", FailedStep(result.outcome), name,
                ReasonOf(result.outcome == Outcome::NoMemory ? ENOMEM : result.error));
        } else if (result.error == LinkToNothing) {
            Say(text, voice, "%s is a link to nothing", name);
        } else if (result.error == NoFolder) {
            Say(text, voice, "cannot find the folder %s: %s", voice.folder, ReasonOf(result.error));
        } else if (!asked.folderGiven && voice.onTerminal) {
            // An installed copy, whose own folder holds no archive: FOLDER is what it lacks.
            Say(text, voice, "no preload.big in %s (give the host's folder: quorvane FOLDER)", voice.folder);
        } else {
            Say(text, voice, "no preload.big in %s", voice.folder);
        }
    }
    if (!now) return;
    if (now->outcome == Outcome::LeftAlone || now->outcome == Outcome::NoMarker)
        Say(text, voice, "%s now: %s%s", name, StatusOf(now->marker).text,
            now->marker == result.marker ? ", as it was" : "");
    else
        Say(text, voice, "%s now: cannot be read: %s", name, ReasonOf(now->error));
}

// The advice where nothing more is known of the cause.
constexpr char TryAgain[] = "Start quorvane again. If it fails the same way, check the drive that holds the game.";

// What a player can do about a failure, in a box.
const char* WhatToDo(const Result& result) {
    if (Missing(result)) return "Copy quorvane into the host application's folder, next to preload.big, and start it there.";
    switch (result.outcome) {
    case Outcome::Changed:
    case Outcome::Removed:
    case Outcome::Resized:
        return "Another program changed preload.big meanwhile. Start quorvane again once that program is done.";
    default: break;
    }
    switch (result.error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return "preload.big cannot be changed: the file is read-only, its drive is read-only, or it belongs to "
               "another user. Make the file writable in its properties, or start quorvane as the user who "
               "installed the game.";
    case Locked:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY: return "Close the host application, then start quorvane again.";
    default: return TryAgain;
    }
}

void ReportFailure(Report& report, const Result& result, const Names& names, const Asked& asked,
                   const std::optional<Result>& now) {
    report.status = Failed;
    SayFailure(report.err, {"quorvane: ", names.quotedFolder.c_str(), names.quotedArchive.c_str(), true}, result, asked,
               now);
    if (!asked.box) return;
    report.kind = BoxKind::Error;
    SayFailure(report.box, {"", names.shownFolder.c_str(), names.shownArchive.c_str(), false}, result, asked, now);
    Append(report.box, "\n%s", WhatToDo(result));
}

}  // namespace

bool LooksAgain(const Result& result) {
    return result.outcome == Outcome::NotWritten || result.outcome == Outcome::Resized;
}

Report ReportOn(const Result& result, const Names& names, const Asked& asked, const std::optional<Result>& now) {
    Report report;
    if (!WentThrough(result.outcome)) {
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
    SayWhatItHolds(report.held, names.quotedArchive.c_str(), result);
    return report;
}

Report ReportUnplaced(int error, const Asked& asked) {
    Report report;
    report.status = Failed;
    Append(report.err, "quorvane: cannot find the folder holding this program: %s\n", std::strerror(error));
    if (!asked.box) return report;
    report.kind = BoxKind::Error;
    Append(report.box, "cannot find the folder holding this program: %s\n\n%s", std::strerror(error), TryAgain);
    return report;
}

}  // namespace quorvane
