#include "port_report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app_title.h"

namespace quorvane {
namespace {

using Outcome = InPlaceOutcome;
using Result = InPlaceResult;

// Appends to a text, within the room it was given where that is enough.
[[gnu::format(printf, 2, 0)]] void AppendListed(std::string& text, const char* format, std::va_list arguments) {
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    if (length > 0) {
        const std::size_t used = text.size();
        text.resize(used + static_cast<std::size_t>(length));
        // vsnprintf ends what it writes with a null byte: the string's own has room for it.
        std::vsnprintf(text.data() + used, static_cast<std::size_t>(length) + 1, format, again);
    }
    va_end(again);
}

[[gnu::format(printf, 2, 3)]] void Append(std::string& text, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    AppendListed(text, format, arguments);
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
[[gnu::format(printf, 3, 4)]] void Say(std::string& text, const Voice& voice, const char* format, ...) {
    Append(text, "%s", voice.prefix);
    std::va_list arguments;
    va_start(arguments, format);
    AppendListed(text, format, arguments);
    va_end(arguments);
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
void SayWhatItHolds(std::string& text, const char* archive, const Result& result) {
    Append(text, "%s %s: %s", archive,
           Toggled(result.outcome) || result.outcome == Outcome::Unchecked ? "was toggled" : "was left as it was",
           StatusOf(result.now).text);
}

// Whether there was no archive at the path: nothing, or a link to nothing, or no folder.
bool Missing(const Result& result) {
    return result.outcome == Outcome::NotOpened && result.held == Held::NoArchive;
}

// Says why the run failed, and after a doubtful write what the run's fresh look found.
void SayFailure(std::string& text, const Voice& voice, const Result& result, const Asked& asked) {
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
            Say(text, voice, "%s %s: %s", FailedStep(result.outcome), name, ReasonOf(result.error));
        } else if (result.error == LinkToNothing) {
            Say(text, voice, "%s is a link to nothing", name);
        } else if (result.error == NoFolder) {
            Say(text, voice, "cannot find the folder %s: %s", voice.folder, ReasonOf(result.error));
        } else if (!asked.folderGiven && voice.onTerminal) {
            // An installed copy, whose own folder holds no archive: FOLDER is what it lacks.
            Say(text, voice, "no preload.big in %s (give the host's folder: " PROGRAM_NAME " FOLDER)", voice.folder);
        } else {
            Say(text, voice, "no preload.big in %s", voice.folder);
        }
    }
    if (!result.lookedAgain) return;
    if (result.held == Held::Unknown)
        Say(text, voice, "%s now: cannot be read: %s", name, ReasonOf(result.unknownWhy));
    else
        Say(text, voice, "%s now: %s%s", name, StatusOf(result.now).text,
            result.held == Held::AsItWas ? ", as it was" : "");
}

// The advice where nothing more is known of the cause, and nothing was written.
constexpr char TryAgain[] = "Start " PROGRAM_NAME " again. If it fails the same way, check the drive that holds the game.";

// Whether a toggle's byte went in: the archive holds the value it was toggled to, as the run
// knows it after a close that kept it, or as its fresh look found it.
bool WentIn(const Result& result) {
    return result.held == Held::Toggled && result.marker &&
           (*result.marker == MarkerInstalled || *result.marker == MarkerUninstalled);
}

// What a player can do about a failure, in a box. Once the byte is in, starting again would
// switch the popups back: the box says what holds, and what to check.
const char* WhatToDo(const Result& result, const Asked& asked) {
    if (Missing(result) && result.error == LinkToNothing)
        return "preload.big there is a link to a drive or card that is not there now. Connect it, then start "
               PROGRAM_NAME " again.";
    // A launcher's folder that is not there: often a card or a drive that is out.
    if (Missing(result) && result.error == NoFolder && asked.folderGiven)
        return "The folder " PROGRAM_NAME " was given is not there. If the game is on a card or another drive, "
               "connect it, then start " PROGRAM_NAME " again; otherwise correct the folder in the launcher or the "
               "command that starts " PROGRAM_NAME ".";
    if (result.outcome == Outcome::NotOpened && result.error == ENOTDIR)
        return "The folder " PROGRAM_NAME " was given is not a folder. Correct the folder in the launcher or the "
               "command that starts " PROGRAM_NAME ".";
    // The launcher's folder is there, and is not the game's.
    if (Missing(result) && asked.folderGiven)
        return "The folder " PROGRAM_NAME " was given holds no preload.big: it is not the game's folder. Correct the "
               "folder in the launcher or the command that starts " PROGRAM_NAME ".";
    if (Missing(result))
        return "Copy " PROGRAM_NAME " into the host application's folder, next to preload.big, and start it there.";
    if (WentIn(result)) {
        const bool off = *result.marker == MarkerInstalled;
        if (result.outcome == Outcome::Resized)
            return off ? "The popups are off. Another program cut or grew preload.big meanwhile: if the game is "
                         "being updated, let it finish, then check the popups in the game."
                       : "The popups are on. Another program cut or grew preload.big meanwhile: if the game is "
                         "being updated, let it finish, then check the popups in the game.";
        // A copy renamed over the archive that holds the new byte as well.
        if (result.outcome == Outcome::Changed)
            return off ? "The popups are off. Another program replaced preload.big meanwhile, with a copy that "
                         "keeps the change: if the game is being updated, let it finish, then check the popups in "
                         "the game."
                       : "The popups are on. Another program replaced preload.big meanwhile, with a copy that "
                         "keeps the change: if the game is being updated, let it finish, then check the popups in "
                         "the game.";
        // The close kept the byte; only the look at the path afterwards failed.
        if (result.outcome == Outcome::Unchecked)
            return off ? "The popups are off. Only the check afterwards failed: nothing more needs doing."
                       : "The popups are on. Only the check afterwards failed: nothing more needs doing.";
        return off ? "The popups are off, but the drive that holds the game reported an error: check it."
                   : "The popups are on, but the drive that holds the game reported an error: check it.";
    }
    if (result.held == Held::Unknown)
        return *result.marker == MarkerInstalled
                   ? "Whether the change was kept is not known. Check the drive that holds the game, then start "
                     PROGRAM_NAME " again only if the popups are still on."
                   : "Whether the change was kept is not known. Check the drive that holds the game, then start "
                     PROGRAM_NAME " again only if the popups are still off.";
    switch (result.outcome) {
    case Outcome::Changed:
    case Outcome::Removed:
    case Outcome::Resized:
        return "Another program changed preload.big meanwhile. Start " PROGRAM_NAME " again once that program is done.";
    default: break;
    }
    // A look only reads: what stops it is who may read the file.
    if (asked.status && (result.error == EACCES || result.error == EPERM))
        return "preload.big cannot be read by this user. Start " PROGRAM_NAME " as the user who installed the game, "
               "or let that user's files be read.";
    switch (result.error) {
    case EACCES:
        return "preload.big cannot be changed: the file is read-only, or it belongs to another user. Make the file "
               "writable in its properties, or start " PROGRAM_NAME " as the user who installed the game.";
    // Neither the file's properties nor another user change these.
    case EROFS:
        return "The drive that holds the game is read-only: mounted so, or a card whose lock switch is on. Make it "
               "writable (slide the card's switch back, or mount the drive for writing), or move the game to a drive "
               "that is, then start " PROGRAM_NAME " again.";
    case EPERM:
        return "preload.big is marked so that nobody may change it (immutable or append-only). Whoever marked it can "
               "take the mark off (chattr -i -a, as root); then start " PROGRAM_NAME " again.";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "The drive that holds the game is full, or this user may write no more to it. Free some space on it, "
               "then start " PROGRAM_NAME " again.";
    case EISDIR:
        return "There is a folder named preload.big where the game's archive should be. Check the game's files in "
               "the launcher (Steam: Properties, Installed Files, Verify integrity), then start " PROGRAM_NAME " again.";
    case ELOOP:
        return "preload.big there is a link that leads round in a loop, not to the game's archive. Check the game's "
               "files in the launcher (Steam: Properties, Installed Files, Verify integrity), then start " PROGRAM_NAME
               " again.";
    case NotAFile:
        return "preload.big there is not a file but a device, a pipe or the like. Check the game's files in the "
               "launcher (Steam: Properties, Installed Files, Verify integrity), then start " PROGRAM_NAME " again.";
    case ENAMETOOLONG:
        return "The path of preload.big is longer than the system takes. Move the game to a folder with a shorter "
               "path, then start " PROGRAM_NAME " again.";
    case Locked:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY: return "Close the host application, then start " PROGRAM_NAME " again.";
    default: return TryAgain;
    }
}

void ReportFailure(Report& report, const Result& result, const Names& names, const Asked& asked) {
    report.status = Failed;
    SayFailure(report.err, {PROGRAM_NAME ": ", names.quotedFolder.c_str(), names.quotedArchive.c_str(), true}, result, asked);
    if (!asked.box) return;
    report.kind = BoxKind::Error;
    SayFailure(report.box, {"", names.shownFolder.c_str(), names.shownArchive.c_str(), false}, result, asked);
    Append(report.box, "\n%s", WhatToDo(result, asked));
}

}  // namespace

Report RoomFor(const Names& names) {
    // A few lines, each of which may name the archive and its folder twice, and a reason.
    const std::size_t lines = 4 * (names.quotedArchive.size() + names.quotedFolder.size()) + 1024;
    const std::size_t box = 4 * (names.shownArchive.size() + names.shownFolder.size()) + 1024;
    Report room;
    room.out.reserve(256);
    room.err.reserve(lines);
    room.box.reserve(box);
    room.held.reserve(names.quotedArchive.size() + 256);
    return room;
}

Report ReportOn(const Result& result, const Names& names, const Asked& asked, Report room) {
    Report report = std::move(room);
    if (!WentThrough(result.outcome)) {
        ReportFailure(report, result, names, asked);
        return report;
    }
    // Started from a desktop, the player sees in a box what a terminal would show, and for a
    // value left alone what it means: a second start after a silent one would undo it.
    if (asked.status) {
        Append(report.out, QUORVANE_TITLE ": %s\n", StatusOf(result.marker).text);
        if (asked.box) Append(report.box, "%s", StatusOf(result.marker).text);
        return report;
    }
    if (result.outcome == Outcome::Uninstalled) {
        Append(report.out, QUORVANE_TITLE ": %s\n", NoticeUninstalled);
        if (asked.box) Append(report.box, "%s", NoticeUninstalled);
    } else if (result.outcome == Outcome::Restored) {
        Append(report.out, QUORVANE_TITLE ": Popups restored\n");
        if (asked.box) Append(report.box, "Popups restored");
    } else if (result.outcome == Outcome::LeftAlone) {
        Append(report.out, QUORVANE_TITLE ": marker byte 0x%02X left alone (neither 0x00 nor 0x64)\n",
               unsigned{*result.marker});
        if (asked.box)
            Append(report.box,
                   "marker byte 0x%02X left alone (neither 0x00 nor 0x64)\n\npreload.big is not as " PROGRAM_NAME " knows "
                   "it: popups on is 0x00, popups off is 0x64. It was left as it is. Check that this is the game's "
                   "folder. If the game was updated, this " PROGRAM_NAME " may not know its new archive: look for a "
                   "newer one where you got it, and ask there.",
                   unsigned{*result.marker});
    } else {
        Append(report.out, QUORVANE_TITLE ": no marker byte (archive of 700 bytes or fewer), left alone\n");
        if (asked.box)
            Append(report.box, "no marker byte (archive of 700 bytes or fewer), left alone\n\npreload.big is too "
                               "short to be the host application's archive. It was left as it is. Check that this "
                               "is the game's folder, then check the game's files in the launcher (Steam: "
                               "Properties, Installed Files, Verify integrity).");
    }
    SayWhatItHolds(report.held, names.quotedArchive.c_str(), result);
    return report;
}

Report ReportMisuse(Misuse misuse, const std::string& quoted, const std::string& shown, const Asked& asked) {
    Report report;
    report.status = Usage;
    if (misuse == Misuse::ExtraOperand) Append(report.err, PROGRAM_NAME ": extra operand %s\n", quoted.c_str());
    if (misuse == Misuse::EmptyFolder) Append(report.err, PROGRAM_NAME ": FOLDER is empty\n");
    Append(report.err, "Try '" PROGRAM_NAME " --help' for more information.\n");
    if (!asked.box) return report;
    // The player sees the launcher's command, not --help: what to write there.
    report.kind = BoxKind::Error;
    switch (misuse) {
    case Misuse::Option:
        Append(report.box, "The command that starts " PROGRAM_NAME " gives it %s, which it does not take.\n\nCorrect "
                           "the command in the launcher: " PROGRAM_NAME " takes the game's folder, in quotes where it "
                           "holds spaces, as in " PROGRAM_NAME " \"/games/My Game\".",
               shown.c_str());
        break;
    case Misuse::ExtraOperand:
        Append(report.box, "extra operand %s\n\nThe command that starts " PROGRAM_NAME " gives it more than one "
                           "folder: a folder whose name holds spaces must be in quotes. Correct the command in the "
                           "launcher, as in " PROGRAM_NAME " \"/games/My Game\".",
               shown.c_str());
        break;
    case Misuse::EmptyFolder:
        Append(report.box, "FOLDER is empty\n\nThe command that starts " PROGRAM_NAME " gives it an empty folder, as "
                           "a variable that is not set does. Give it the game's folder in the launcher, in quotes, "
                           "as in " PROGRAM_NAME " \"/games/My Game\".");
        break;
    }
    return report;
}

Report ReportUnplaced(int error, const Asked& asked) {
    Report report;
    report.status = Failed;
    Append(report.err, PROGRAM_NAME ": cannot find the folder holding this program: %s\n", std::strerror(error));
    if (!asked.box) return report;
    report.kind = BoxKind::Error;
    Append(report.box, "cannot find the folder holding this program: %s\n\n%s", std::strerror(error), TryAgain);
    return report;
}

}  // namespace quorvane
