#include "port_report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "app_title.h"
#include "translated.h"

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

// Standard error's voice where no archive or folder is named.
constexpr Voice Terminal{PROGRAM_NAME ": ", "", "", true};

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
    case Locked: return _("another program holds it locked");
    case NotAFile: return _("not a regular file");
    case EndedEarly: return _("it ended before its size");
    case Absent:
    case NoFolder:
    case LinkToNothing: return std::strerror(ENOENT);
    case NotOpen: return std::strerror(EBADF);
    default: return std::strerror(static_cast<int>(error));
    }
}

// What a marker byte says, as --status reports it: for standard output as it stands, and for
// a person in the user's language.
struct Line {
    char text[256];
};

Line StatusOf(std::optional<std::uint8_t> marker, Reader reader) {
    Line line;
    if (!marker)
        std::snprintf(line.text, sizeof line.text, "%s", WordsFor(reader, "no marker byte (archive of 700 bytes or fewer)"));
    else if (*marker == MarkerUninstalled)
        std::snprintf(line.text, sizeof line.text, "%s", WordsFor(reader, "popups off (marker byte 0x64)"));
    else if (*marker == MarkerInstalled)
        std::snprintf(line.text, sizeof line.text, "%s", WordsFor(reader, "popups on (marker byte 0x00)"));
    else
        std::snprintf(line.text, sizeof line.text, WordsFor(reader, "marker byte 0x%02X, neither on nor off"),
                      unsigned{*marker});
    return line;
}

// The box's notice is standard output's, in the player's words.
static_assert(std::string_view(NoticeUninstalled) == "Popups uninstalled");

bool Toggled(Outcome outcome) { return outcome == Outcome::Uninstalled || outcome == Outcome::Restored; }

// What the archive holds after a toggle: the value it was toggled to, or the marker as read
// where it was left as it was.
void SayWhatItHolds(std::string& text, const char* archive, const Result& result) {
    const Line now = StatusOf(result.now, Reader::Person);
    if (Toggled(result.outcome) || result.outcome == Outcome::Unchecked)
        // TRANSLATORS: the archive's name, then what its marker byte holds now, such as
        // "popups off (marker byte 0x64)".
        Append(text, _("%s was toggled: %s"), archive, now.text);
    else
        Append(text, _("%s was left as it was: %s"), archive, now.text);
}

// Whether there was no archive at the path: nothing, or a link to nothing, or no folder.
bool Missing(const Result& result) {
    return result.outcome == Outcome::NotOpened && result.held == Held::NoArchive;
}

// Says why the run failed, and after a doubtful write what the run's fresh look found.
void SayFailure(std::string& text, const Voice& voice, const Result& result, const Asked& asked) {
    const char* const name = voice.archive;
    const char* const reason = ReasonOf(result.error);
    switch (result.outcome) {
    case Outcome::Removed:
        // No archive is left to look at, whatever reached the file that was there.
        if (asked.status) Say(text, voice, _("%s was removed while it was being read"), name);
        else Say(text, voice, _("%s was removed while it was being toggled"), name);
        break;
    case Outcome::Changed:
        if (asked.status) Say(text, voice, _("%s changed while it was being read, left as it is now"), name);
        else Say(text, voice, _("%s changed while it was being toggled, left as it is now"), name);
        break;
    case Outcome::Resized:
        Say(text, voice, _("%s was cut or grown by another program while it was being toggled"), name);
        break;
    case Outcome::Unchecked: {
        // The byte is in and the close kept it. Only the look at the path failed.
        Say(text, voice, _("cannot check %s after writing it: %s"), name, reason);
        Append(text, "%s", voice.prefix);
        SayWhatItHolds(text, name, result);
        Append(text, "\n");
        break;
    }
    case Outcome::NotOpened:
        if (!Missing(result)) Say(text, voice, _("cannot open %s: %s"), name, reason);
        else if (result.error == LinkToNothing) Say(text, voice, _("%s is a link to nothing"), name);
        else if (result.error == NoFolder) Say(text, voice, _("cannot find the folder %s: %s"), voice.folder, reason);
        // An installed copy, whose own folder holds no archive: FOLDER is what it lacks.
        else if (!asked.folderGiven && voice.onTerminal)
            // TRANSLATORS: "quorvane FOLDER" is a command; FOLDER is named as --help names it.
            Say(text, voice, _("no preload.big in %s (give the host's folder: quorvane FOLDER)"), voice.folder);
        else Say(text, voice, _("no preload.big in %s"), voice.folder);
        break;
    case Outcome::NotSized: Say(text, voice, _("cannot get the size of %s: %s"), name, reason); break;
    case Outcome::NotRead: Say(text, voice, _("cannot read %s: %s"), name, reason); break;
    case Outcome::NotWritten: Say(text, voice, _("cannot write to %s: %s"), name, reason); break;
    // These went through, and have nothing to say here.
    case Outcome::Uninstalled:
    case Outcome::Restored:
    case Outcome::LeftAlone:
    case Outcome::NoMarker: break;
    }
    if (!result.lookedAgain) return;
    const Line now = StatusOf(result.now, Reader::Person);
    if (result.held == Held::Unknown) Say(text, voice, _("%s now: cannot be read: %s"), name, ReasonOf(result.unknownWhy));
    // TRANSLATORS: the archive's name, then what its marker byte holds, such as "popups on
    // (marker byte 0x00)": what a fresh look at the drive found after a doubtful write.
    else if (result.held == Held::AsItWas) Say(text, voice, _("%s now: %s, as it was"), name, now.text);
    else Say(text, voice, _("%s now: %s"), name, now.text);
}

// The advice where nothing more is known of the cause, and nothing was written.
const char* TryAgain() { return _("Start quorvane again. If it fails the same way, check the drive that holds the game."); }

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
        return _("preload.big there is a link to a drive or card that is not there now. Connect it, then start "
                 "quorvane again.");
    // A launcher's folder that is not there: often a card or a drive that is out.
    if (Missing(result) && result.error == NoFolder && asked.folderGiven)
        return _("The folder quorvane was given is not there. If the game is on a card or another drive, "
                 "connect it, then start quorvane again; otherwise correct the folder in the launcher or the "
                 "command that starts quorvane.");
    if (result.outcome == Outcome::NotOpened && result.error == ENOTDIR)
        return _("The folder quorvane was given is not a folder. Correct the folder in the launcher or the "
               "command that starts quorvane.");
    // The launcher's folder is there, and is not the game's.
    if (Missing(result) && asked.folderGiven)
        return _("The folder quorvane was given holds no preload.big: it is not the game's folder. Correct the "
               "folder in the launcher or the command that starts quorvane.");
    if (Missing(result))
        return _("Copy quorvane into the host application's folder, next to preload.big, and start it there.");
    if (WentIn(result)) {
        const bool off = *result.marker == MarkerInstalled;
        if (result.outcome == Outcome::Resized)
            return off ? _("The popups are off. Another program cut or grew preload.big meanwhile: if the game is "
                         "being updated, let it finish, then check the popups in the game.")
                       : _("The popups are on. Another program cut or grew preload.big meanwhile: if the game is "
                         "being updated, let it finish, then check the popups in the game.");
        // A copy renamed over the archive that holds the new byte as well.
        if (result.outcome == Outcome::Changed)
            return off ? _("The popups are off. Another program replaced preload.big meanwhile, with a copy that "
                         "keeps the change: if the game is being updated, let it finish, then check the popups in "
                         "the game.")
                       : _("The popups are on. Another program replaced preload.big meanwhile, with a copy that "
                         "keeps the change: if the game is being updated, let it finish, then check the popups in "
                         "the game.");
        // The close kept the byte; only the look at the path afterwards failed.
        if (result.outcome == Outcome::Unchecked)
            return off ? _("The popups are off. Only the check afterwards failed: nothing more needs doing.")
                       : _("The popups are on. Only the check afterwards failed: nothing more needs doing.");
        return off ? _("The popups are off, but the drive that holds the game reported an error: check it.")
                   : _("The popups are on, but the drive that holds the game reported an error: check it.");
    }
    if (result.held == Held::Unknown)
        return *result.marker == MarkerInstalled
                   ? _("Whether the change was kept is not known. Check the drive that holds the game, then start "
                     "quorvane again only if the popups are still on.")
                   : _("Whether the change was kept is not known. Check the drive that holds the game, then start "
                     "quorvane again only if the popups are still off.");
    switch (result.outcome) {
    case Outcome::Changed:
    case Outcome::Removed:
    case Outcome::Resized:
        return _("Another program changed preload.big meanwhile. Start quorvane again once that program is done.");
    default: break;
    }
    // A look only reads: what stops it is who may read the file.
    if (asked.status && (result.error == EACCES || result.error == EPERM))
        return _("preload.big cannot be read by this user. Start quorvane as the user who installed the game, "
               "or let that user's files be read.");
    switch (result.error) {
    case EACCES:
        return _("preload.big cannot be changed: the file is read-only, or it belongs to another user. Make the file "
               "writable in its properties, or start quorvane as the user who installed the game.");
    // Neither the file's properties nor another user change these.
    case EROFS:
        return _("The drive that holds the game is read-only: mounted so, or a card whose lock switch is on. Make it "
               "writable (slide the card's switch back, or mount the drive for writing), or move the game to a drive "
               "that is, then start quorvane again.");
    case EPERM:
        return _("preload.big is marked so that nobody may change it (immutable or append-only). Whoever marked it can "
               "take the mark off (chattr -i -a, as root); then start quorvane again.");
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return _("The drive that holds the game is full, or this user may write no more to it. Free some space on it, "
               "then start quorvane again.");
    case EISDIR:
        // TRANSLATORS: "Properties, Installed Files, Verify integrity" are the steps in Steam's
        // library, named as Steam names them in your language.
        return _("There is a folder named preload.big where the game's archive should be. Check the game's files in "
               "the launcher (Steam: Properties, Installed Files, Verify integrity), then start quorvane again.");
    case ELOOP:
        return _("preload.big there is a link that leads round in a loop, not to the game's archive. Check the game's "
               "files in the launcher (Steam: Properties, Installed Files, Verify integrity), then start quorvane"
               " again.");
    case NotAFile:
        return _("preload.big there is not a file but a device, a pipe or the like. Check the game's files in the "
               "launcher (Steam: Properties, Installed Files, Verify integrity), then start quorvane again.");
    case ENAMETOOLONG:
        return _("The path of preload.big is longer than the system takes. Move the game to a folder with a shorter "
               "path, then start quorvane again.");
    case Locked:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY: return _("Close the host application, then start quorvane again.");
    default: return TryAgain();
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
    // A few lines, each of which may name the archive and its folder twice, a reason and the
    // advice: in another language a text may take three times the bytes of the English one.
    const std::size_t lines = 4 * (names.quotedArchive.size() + names.quotedFolder.size()) + 4096;
    const std::size_t box = 4 * (names.shownArchive.size() + names.shownFolder.size()) + 4096;
    Report room;
    room.out.reserve(256);
    room.err.reserve(lines);
    room.box.reserve(box);
    room.held.reserve(names.quotedArchive.size() + 1024);
    return room;
}

void LookUpNotices() {
    static_cast<void>(_("Popups uninstalled"));
    static_cast<void>(_("Popups restored"));
}

Report ReportOn(const Result& result, const Names& names, const Asked& asked, Report room) {
    Report report = std::move(room);
    if (!WentThrough(result.outcome)) {
        ReportFailure(report, result, names, asked);
        return report;
    }
    // Standard output says the same in every locale, for the scripts that read it. Started
    // from a desktop, the player sees in a box what a terminal would show, in the player's
    // words, and for a value left alone what it means: a second start after a silent one
    // would undo it.
    if (asked.status) {
        Append(report.out, QUORVANE_TITLE ": %s\n", StatusOf(result.marker, Reader::Script).text);
        if (asked.box) Append(report.box, "%s", StatusOf(result.marker, Reader::Person).text);
        return report;
    }
    if (result.outcome == Outcome::Uninstalled) {
        Append(report.out, QUORVANE_TITLE ": %s\n", NoticeUninstalled);
        // TRANSLATORS: the popups were switched off: their part of the game's archive is off.
        if (asked.box) Append(report.box, "%s", _("Popups uninstalled"));
    } else if (result.outcome == Outcome::Restored) {
        Append(report.out, QUORVANE_TITLE ": Popups restored\n");
        if (asked.box) Append(report.box, "%s", _("Popups restored"));
    } else if (result.outcome == Outcome::LeftAlone) {
        Append(report.out, QUORVANE_TITLE ": marker byte 0x%02X left alone (neither 0x00 nor 0x64)\n",
               unsigned{*result.marker});
        if (asked.box) {
            Append(report.box, _("marker byte 0x%02X left alone (neither 0x00 nor 0x64)"), unsigned{*result.marker});
            Append(report.box, "\n\n%s",
                   _("preload.big is not as quorvane knows it: popups on is 0x00, popups off is 0x64. It was left as "
                     "it is. Check that this is the game's folder. If the game was updated, this quorvane may not "
                     "know its new archive: look for a newer one where you got it, and ask there."));
        }
    } else {
        Append(report.out, QUORVANE_TITLE ": no marker byte (archive of 700 bytes or fewer), left alone\n");
        if (asked.box) {
            Append(report.box, "%s", _("no marker byte (archive of 700 bytes or fewer), left alone"));
            Append(report.box, "\n\n%s",
                   _("preload.big is too short to be the host application's archive. It was left as it is. Check "
                     "that this is the game's folder, then check the game's files in the launcher (Steam: "
                     "Properties, Installed Files, Verify integrity)."));
        }
    }
    SayWhatItHolds(report.held, names.quotedArchive.c_str(), result);
    return report;
}

Report ReportMisuse(Misuse misuse, const std::string& quoted, const std::string& shown, const Asked& asked) {
    Report report;
    report.status = Usage;
    if (misuse == Misuse::ExtraOperand) Say(report.err, Terminal, _("extra operand %s"), quoted.c_str());
    // TRANSLATORS: FOLDER is the command's argument, named as --help names it.
    if (misuse == Misuse::EmptyFolder) Say(report.err, Terminal, "%s", _("FOLDER is empty"));
    Append(report.err, "%s\n", _("Try 'quorvane --help' for more information."));
    if (!asked.box) return report;
    // The player sees the launcher's command, not --help: what to write there.
    report.kind = BoxKind::Error;
    switch (misuse) {
    case Misuse::Option:
        Append(report.box, _("The command that starts quorvane gives it %s, which it does not take."), shown.c_str());
        Append(report.box, "\n\n%s",
               _("Correct the command in the launcher: quorvane takes the game's folder, in quotes where it holds "
                 "spaces, as in quorvane \"/games/My Game\"."));
        break;
    case Misuse::ExtraOperand:
        Append(report.box, _("extra operand %s"), shown.c_str());
        Append(report.box, "\n\n%s",
               _("The command that starts quorvane gives it more than one folder: a folder whose name holds spaces "
                 "must be in quotes. Correct the command in the launcher, as in quorvane \"/games/My Game\"."));
        break;
    case Misuse::EmptyFolder:
        Append(report.box, "%s\n\n%s", _("FOLDER is empty"),
               _("The command that starts quorvane gives it an empty folder, as a variable that is not set does. "
                 "Give it the game's folder in the launcher, in quotes, as in quorvane \"/games/My Game\"."));
        break;
    }
    return report;
}

Report ReportUnplaced(int error, const Asked& asked) {
    Report report;
    report.status = Failed;
    const char* const reason = std::strerror(error);
    Say(report.err, Terminal, _("cannot find the folder holding this program: %s"), reason);
    if (!asked.box) return report;
    report.kind = BoxKind::Error;
    Append(report.box, _("cannot find the folder holding this program: %s"), reason);
    Append(report.box, "\n\n%s", TryAgain());
    return report;
}

}  // namespace quorvane
