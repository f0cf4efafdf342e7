// What the Linux port says of each run: its lines, its exit status and its box, from the
// result alone. The real port's runs (port_test.cpp) show the rest.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <optional>
#include <string>

#include "port_report.h"
#include "quote.h"

using namespace quorvane;

namespace {

using Outcome = InPlaceOutcome;
using Result = InPlaceResult;

// A run's result after a write that it looked at again: what the look found, or why it could
// not tell.
Result Looked(Outcome outcome, std::uint8_t marker, Error error, Held held, std::optional<std::uint8_t> now) {
    // marker is the byte read before the write, now the byte found by the second look; now has no
    // value where the archive has since become too short to hold one. error is 0 where no system
    // call failed, as in the Resized and Changed rows.
    return {.outcome = outcome, .marker = marker, .held = held, .now = now, .lookedAgain = true, .error = error};
}
// Two reasons are kept apart: error is why the write failed, and why is the reason that the line
// with "now: cannot be read" ends with. now stays empty, since whether the byte was kept cannot be
// told.
Result LookFailed(Outcome outcome, std::uint8_t marker, Error error, Error why) {
    return {.outcome = outcome, .marker = marker, .held = Held::Unknown, .lookedAgain = true, .error = error,
            .unknownWhy = why};
}

// A box names things as the entry shortened them, here told apart from the full names.
const Names Host{"Host Games",   "Host Games/preload.big", "'Host Games'", "'Host Games/preload.big'",
                 "'Host\u2026'", "'Host\u2026/preload.big'"};

// One run's result, how it was asked for, and the whole report expected of it. out and err are
// complete with their newlines; box and held do not end in one.
struct Said {
    const char* name;
    Result result;
    // Rows leave box unset, as the test sets it itself for its second report.
    Asked asked;
    ExitStatus status;
    const char* out;
    const char* err;
    const char* box;   // with a box asked for; empty for none
    const char* held;  // said where standard output is lost
};

void PrintTo(const Said& row, std::ostream* out) { *out << row.name; }

// Toggle leaves all at the default: no FOLDER given, not a look, no box. The rows show what the
// others alter: Given changes the advice where nothing is found, and Status says "being read"
// where Toggle says "being toggled".
constexpr Asked Toggle{}, Status{.status = true}, Given{.folderGiven = true}, Box{.box = true};

// The full name, equal to the fourth field of Host, for standard error and the held text. As a
// literal it joins its neighbours when compiled, so a row reads as one string. A change to Host
// needs the same change here and in Shown.
#define Archive "'Host Games/preload.big'"
// The shortened name, equal to the last field of Host. Only box texts use it, so a report that
// mixes up the two names fails its row.
#define Shown "'Host\u2026/preload.big'"
// What a player is told to do, by cause.
#define Close "\nClose the host application, then start quorvane again."
// Except for the fragments Verify and NewerOne, each advice starts with a newline: after a message
// that ends in one, this gives the blank line between them. Copy is for a run without FOLDER,
// whether the archive is absent or the port's own folder has gone.
#define Copy "\nCopy quorvane into the host application's folder, next to preload.big, and start it there."
// For EACCES when the run would write. The same error on a look gives LookDenied, as a look needs
// no right to write.
#define ReadOnly                                                                                                 \
    "\npreload.big cannot be changed: the file is read-only, or it belongs to another user. Make the file writable " \
    "in its properties, or start quorvane as the user who installed the game."
// For EROFS, kept apart from ReadOnly because changing the file's permissions does not help on a
// drive mounted read-only.
#define ReadOnlyDrive                                                                                             \
    "\nThe drive that holds the game is read-only: mounted so, or a card whose lock switch is on. Make it writable " \
    "(slide the card's switch back, or mount the drive for writing), or move the game to a drive that is, then "     \
    "start quorvane again."
// For EPERM, whether opening or writing reports it: the rows ImmutableArchive and NotPermitted
// expect the same advice.
#define Immutable                                                                                                \
    "\npreload.big is marked so that nobody may change it (immutable or append-only). Whoever marked it can take " \
    "the mark off (chattr -i -a, as root); then start quorvane again."
// Three errors share this: ENOSPC, EDQUOT for a quota used up, and EFBIG, where a write passes a
// limit on file size.
#define Full                                                                                                      \
    "\nThe drive that holds the game is full, or this user may write no more to it. Free some space on it, then " \
    "start quorvane again."
// A fragment that begins with a space and has no full stop, to stand inside the sentences of
// AFolder, Loop and Special and of the NoMarker row.
#define Verify " (Steam: Properties, Installed Files, Verify integrity)"
// For EISDIR on opening: the archive's own name is a folder. ENOTDIR concerns the folder given
// instead, and gets NotAFolder.
#define AFolder                                                                                                   \
    "\nThere is a folder named preload.big where the game's archive should be. Check the game's files in the " \
    "launcher" Verify ", then start quorvane again."
// For ELOOP. A link whose target is merely absent is another case and gets Unplugged.
#define Loop                                                                                                        \
    "\npreload.big there is a link that leads round in a loop, not to the game's archive. Check the game's files " \
    "in the launcher" Verify ", then start quorvane again."
// For NotAFile, which has the port's own words, "not a regular file", in place of the system's.
#define Special                                                                                                      \
    "\npreload.big there is not a file but a device, a pipe or the like. Check the game's files in the launcher" \
    Verify ", then start quorvane again."
#define TooLong                                                                                                    \
    "\nThe path of preload.big is longer than the system takes. Move the game to a folder with a shorter path, " \
    "then start quorvane again."
// Begins with a space, as it continues the paragraph of the LeftAlone row. It goes with a toggle
// that met a marker other than 0x00 and 0x64, here 0x41.
#define NewerOne                                                                                                  \
    " Check that this is the game's folder. If the game was updated, this quorvane may not know its new archive: " \
    "look for a newer one where you got it, and ask there."
// For Absent with FOLDER given: the folder is there but holds no archive. Without FOLDER the same
// result gives Copy, and standard error adds the hint to give the host's folder.
#define NotTheGames                                                                                             \
    "\nThe folder quorvane was given holds no preload.big: it is not the game's folder. Correct the folder in the " \
    "launcher or the command that starts quorvane."
// For NoFolder with FOLDER given: the folder itself cannot be found, so a drive that is not
// connected is one cause to name. Without FOLDER the same error gives Copy.
#define Unmounted                                                                                                \
    "\nThe folder quorvane was given is not there. If the game is on a card or another drive, connect it, then " \
    "start quorvane again; otherwise correct the folder in the launcher or the command that starts quorvane."
#define NotAFolder                                                                                               \
    "\nThe folder quorvane was given is not a folder. Correct the folder in the launcher or the command that " \
    "starts quorvane."
// For runs that another program got in the way of, where the new byte was not found in the
// archive: Removed, Changed without a second look, and Resized or Changed where the look found the
// old byte. Where it found the new one, OffResized or OffReplaced is expected instead.
#define Wait "\nAnother program changed preload.big meanwhile. Start quorvane again once that program is done."
// The general advice, for errors that point to no narrower cause: EIO on getting the size, an
// archive that ended early, or a failed write after which the look found no marker. In none of
// these rows was the new byte found, so starting again may be advised.
#define Again "\nStart quorvane again. If it fails the same way, check the drive that holds the game."
// Expected with and without FOLDER alike, unlike the advice for an absent archive: the link itself
// was found, so the folder is not in question.
#define Unplugged "\npreload.big there is a link to a drive or card that is not there now. Connect it, then start quorvane again."
#define LookDenied                                                                                            \
    "\npreload.big cannot be read by this user. Start quorvane as the user who installed the game, or let " \
    "that user's files be read."
// Once the byte is in: what holds, and never to start again, which would switch it back.
#define Off "\nThe popups are off, but the drive that holds the game reported an error: check it."
// For Unchecked after 0x00 became 0x64. The byte was written and only the look at the path failed,
// with EMFILE in the row, so the drive is not blamed as in Off.
#define OffUnchecked "\nThe popups are off. Only the check afterwards failed: nothing more needs doing."
// The same where 0x64 became 0x00: the text follows the new byte, as the outcome is Unchecked in
// both rows.
#define OnUnchecked "\nThe popups are on. Only the check afterwards failed: nothing more needs doing."
// For Resized where the look found 0x64. The byte is in, but an update still going on may write
// over it, so the popups are to be checked once it has finished.
#define OffResized                                                                                          \
    "\nThe popups are off. Another program cut or grew preload.big meanwhile: if the game is being updated, " \
    "let it finish, then check the popups in the game."
// For Changed where the look found 0x64: another file is now at the path, yet it holds the new
// byte.
#define OffReplaced                                                                                            \
    "\nThe popups are off. Another program replaced preload.big meanwhile, with a copy that keeps the change: if " \
    "the game is being updated, let it finish, then check the popups in the game."
// still is the state before the run, given as a literal so that it joins the text: "on" for a
// marker of 0x00, "off" for 0x64. If the popups are still so, the write was lost and a new start
// is right; if not, a new start would switch them back.
#define Unknown(still)                                                                                          \
    "\nWhether the change was kept is not known. Check the drive that holds the game, then start quorvane again " \
    "only if the popups are still " still "."

// A Result goes in and a Report comes out, so the rows need no archive, no process and no state in
// the fixture.
class Reports : public ::testing::TestWithParam<Said> {};

TEST_P(Reports, SayWhatTheRunDid) {
    const Said& row = GetParam();
    const Report report = ReportOn(row.result, Host, row.asked);
    EXPECT_EQ(report.status, row.status);
    EXPECT_EQ(report.out, row.out);
    EXPECT_EQ(report.err, row.err);
    // In the rows, held is filled only for toggles that ended in Done. It is kept out of err
    // because it is said only when out cannot be written, as port_output_test.cpp shows after each
    // "write error" line for a toggle.
    EXPECT_EQ(report.held, row.held);
    EXPECT_EQ(report.box, "") << "a box that was not asked for";

    // The same asked with a box: the same lines, and the box as the row says.
    Asked boxed = row.asked;
    boxed.box = true;
    const Report shown = ReportOn(row.result, Host, boxed);
    EXPECT_EQ(shown.out, row.out);
    EXPECT_EQ(shown.err, row.err);
    // For a failure the box has the lines of err without "quorvane: " and without the hint about
    // FOLDER, with the short name, then a blank line and the advice. For a success it is out
    // without "Quorvane: " and its newline, with advice only where a toggle left the archive
    // alone.
    EXPECT_EQ(shown.box, row.box);
    // *row.box is the first character of the text, which is the terminating zero where the text is
    // empty: with no box to show, kind is not looked at.
    if (*row.box) {
        // LeftAlone and NoMarker end in Done as well, so a marker of 0x41 gets an information box
        // though nothing was changed.
        EXPECT_EQ(shown.kind, row.status == Done ? BoxKind::Information : BoxKind::Error);
    }
}

// Results given without field names follow the order outcome, marker, held, now, lookedAgain,
// error: in the Unchecked row the byte was 0x00, is now 0x64, had no second look, and the error is
// EMFILE. The names make test names such as Runs/Reports.SayWhatTheRunDid/Locked, so each must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Runs, Reports,
    ::testing::Values(
        Said{"Uninstalled", {Outcome::Uninstalled, 0x00, Held::Toggled, 0x64}, Toggle, Done, "Quorvane: Popups uninstalled\n", "",
             "Popups uninstalled", Archive " was toggled: popups off (marker byte 0x64)"},
        Said{"Restored", {Outcome::Restored, 0x64, Held::Toggled, 0x00}, Toggle, Done, "Quorvane: Popups restored\n", "",
             "Popups restored",
             Archive " was toggled: popups on (marker byte 0x00)"},
        Said{"LeftAlone", {Outcome::LeftAlone, 0x41, Held::AsItWas, 0x41}, Toggle, Done,
             "Quorvane: marker byte 0x41 left alone (neither 0x00 nor 0x64)\n", "",
             "marker byte 0x41 left alone (neither 0x00 nor 0x64)\n\npreload.big is not as quorvane knows it: popups "
             "on is 0x00, popups off is 0x64. It was left as it is." NewerOne,
             Archive " was left as it was: marker byte 0x41, neither on nor off"},
        Said{"NoMarker", {Outcome::NoMarker}, Toggle, Done,
             "Quorvane: no marker byte (archive of 700 bytes or fewer), left alone\n", "",
             "no marker byte (archive of 700 bytes or fewer), left alone\n\npreload.big is too short to be the host "
             "application's archive. It was left as it is. Check that this is the game's folder, then check the game's "
             "files in the launcher" Verify ".",
             Archive " was left as it was: no marker byte (archive of 700 bytes or fewer)"},
        // A look says what it found, and has nothing to add when its output is lost.
        Said{"StatusOn", {Outcome::LeftAlone, 0x00, Held::AsItWas, 0x00}, Status, Done, "Quorvane: popups on (marker byte 0x00)\n",
             "", "popups on (marker byte 0x00)", ""},
        Said{"StatusOff", {Outcome::LeftAlone, 0x64, Held::AsItWas, 0x64}, Status, Done,
             "Quorvane: popups off (marker byte 0x64)\n", "", "popups off (marker byte 0x64)", ""},
        Said{"StatusNoMarker", {Outcome::NoMarker}, Status, Done,
             "Quorvane: no marker byte (archive of 700 bytes or fewer)\n", "",
             "no marker byte (archive of 700 bytes or fewer)", ""},
        // Nothing where the port looked for it: what to do is said for what it is.
        Said{"NoArchiveBesideThePort", {.outcome = Outcome::NotOpened, .held = Held::NoArchive, .error = Absent}, Toggle, Failed, "",
             "quorvane: no preload.big in 'Host Games' (give the host's folder: quorvane FOLDER)\n",
             "no preload.big in 'Host\u2026'\n" Copy, ""},
        Said{"NoArchiveInTheFolderGiven", {.outcome = Outcome::NotOpened, .held = Held::NoArchive, .error = Absent}, Given, Failed, "",
             "quorvane: no preload.big in 'Host Games'\n", "no preload.big in 'Host\u2026'\n" NotTheGames, ""},
        Said{"StatusOfNoArchive", {.outcome = Outcome::NotOpened, .held = Held::NoArchive, .error = Absent}, Status, Failed, "",
             "quorvane: no preload.big in 'Host Games' (give the host's folder: quorvane FOLDER)\n",
             "no preload.big in 'Host\u2026'\n" Copy, ""},
        Said{"NoFolder", {.outcome = Outcome::NotOpened, .held = Held::NoArchive, .error = NoFolder}, Given, Failed, "",
             "quorvane: cannot find the folder 'Host Games': No such file or directory\n",
             "cannot find the folder 'Host\u2026': No such file or directory\n" Unmounted, ""},
        // The port's own folder gone while it ran: no FOLDER was given to correct.
        Said{"NoFolderBesideThePort", {.outcome = Outcome::NotOpened, .held = Held::NoArchive, .error = NoFolder}, Toggle, Failed, "",
             "quorvane: cannot find the folder 'Host Games': No such file or directory\n",
             "cannot find the folder 'Host\u2026': No such file or directory\n" Copy, ""},
        Said{"NotAFolder", {.outcome = Outcome::NotOpened, .error = ENOTDIR}, Given, Failed, "",
             "quorvane: cannot open " Archive ": Not a directory\n", "cannot open " Shown ": Not a directory\n" NotAFolder,
             ""},
        Said{"LinkToNothing", {.outcome = Outcome::NotOpened, .held = Held::NoArchive, .error = LinkToNothing}, Given, Failed, "",
             "quorvane: " Archive " is a link to nothing\n", Shown " is a link to nothing\n" Unplugged, ""},
        Said{"LinkToNothingBesideThePort", {.outcome = Outcome::NotOpened, .held = Held::NoArchive, .error = LinkToNothing}, Toggle, Failed,
             "", "quorvane: " Archive " is a link to nothing\n", Shown " is a link to nothing\n" Unplugged, ""},
        // Each step that fails is named, with the system's reason or the port's own.
        Said{"Locked", {.outcome = Outcome::NotOpened, .error = Locked}, Toggle, Failed, "",
             "quorvane: cannot open " Archive ": another program holds it locked\n",
             "cannot open " Shown ": another program holds it locked\n" Close, ""},
        // A file the host keeps busy, whatever word the drive has for it.
        Said{"Busy", {.outcome = Outcome::NotOpened, .error = EBUSY}, Toggle, Failed, "",
             "quorvane: cannot open " Archive ": Device or resource busy\n",
             "cannot open " Shown ": Device or resource busy\n" Close, ""},
        Said{"TryAgainLater", {.outcome = Outcome::NotOpened, .error = EAGAIN}, Toggle, Failed, "",
             "quorvane: cannot open " Archive ": Resource temporarily unavailable\n",
             "cannot open " Shown ": Resource temporarily unavailable\n" Close, ""},
        Said{"TextBusy", Looked(Outcome::NotWritten, 0x00, ETXTBSY, Held::AsItWas, 0x00), Toggle, Failed, "",
             "quorvane: cannot write to " Archive ": Text file busy\n"
             "quorvane: " Archive " now: popups on (marker byte 0x00), as it was\n",
             "cannot write to " Shown ": Text file busy\n" Shown " now: popups on (marker byte 0x00), as it was\n" Close,
             ""},
        Said{"Denied", {.outcome = Outcome::NotOpened, .error = EACCES}, Toggle, Failed, "",
             "quorvane: cannot open " Archive ": Permission denied\n",
             "cannot open " Shown ": Permission denied\n" ReadOnly, ""},
        // A look only reads.
        Said{"LookDenied", {.outcome = Outcome::NotOpened, .error = EACCES}, Status, Failed, "",
             "quorvane: cannot open " Archive ": Permission denied\n",
             "cannot open " Shown ": Permission denied\n" LookDenied, ""},
        Said{"NotAFile", {.outcome = Outcome::NotOpened, .error = NotAFile}, Toggle, Failed, "",
             "quorvane: cannot open " Archive ": not a regular file\n",
             "cannot open " Shown ": not a regular file\n" Special, ""},
        Said{"NotSized", {.outcome = Outcome::NotSized, .error = EIO}, Toggle, Failed, "",
             "quorvane: cannot get the size of " Archive ": Input/output error\n",
             "cannot get the size of " Shown ": Input/output error\n" Again, ""},
        Said{"EndedEarly", {.outcome = Outcome::NotRead, .error = EndedEarly}, Toggle, Failed, "",
             "quorvane: cannot read " Archive ": it ended before its size\n",
             "cannot read " Shown ": it ended before its size\n" Again, ""},
        // After a write that may or may not have kept the byte, what a fresh look found.
        Said{"NotWrittenAsItWas", Looked(Outcome::NotWritten, 0x00, EFBIG, Held::AsItWas, 0x00), Toggle, Failed, "",
             "quorvane: cannot write to " Archive ": File too large\n"
             "quorvane: " Archive " now: popups on (marker byte 0x00), as it was\n",
             "cannot write to " Shown ": File too large\n" Shown " now: popups on (marker byte 0x00), as it was\n" Full,
             ""},
        Said{"NotWrittenYetChanged", Looked(Outcome::NotWritten, 0x00, EIO, Held::Toggled, 0x64), Toggle, Failed, "",
             "quorvane: cannot write to " Archive ": Input/output error\n"
             "quorvane: " Archive " now: popups off (marker byte 0x64)\n",
             "cannot write to " Shown ": Input/output error\n" Shown " now: popups off (marker byte 0x64)\n" Off, ""},
        Said{"NotWrittenNorReadable", LookFailed(Outcome::NotWritten, 0x00, EIO, EIO), Toggle, Failed, "",
             "quorvane: cannot write to " Archive ": Input/output error\n"
             "quorvane: " Archive " now: cannot be read: Input/output error\n",
             "cannot write to " Shown ": Input/output error\n" Shown " now: cannot be read: Input/output error\n"
             Unknown("on"),
             ""},
        Said{"RestoreNotWrittenNorReadable", LookFailed(Outcome::NotWritten, 0x64, EIO, EIO), Toggle, Failed, "",
             "quorvane: cannot write to " Archive ": Input/output error\n"
             "quorvane: " Archive " now: cannot be read: Input/output error\n",
             "cannot write to " Shown ": Input/output error\n" Shown " now: cannot be read: Input/output error\n"
             Unknown("off"),
             ""},
        // Cut meanwhile to 700 bytes or fewer: the look says so, not that it failed.
        Said{"NotWrittenNowTooShort", Looked(Outcome::NotWritten, 0x00, EIO, Held::Other, std::nullopt), Toggle, Failed, "",
             "quorvane: cannot write to " Archive ": Input/output error\n"
             "quorvane: " Archive " now: no marker byte (archive of 700 bytes or fewer)\n",
             "cannot write to " Shown ": Input/output error\n" Shown
             " now: no marker byte (archive of 700 bytes or fewer)\n" Again,
             ""},
        Said{"Resized", Looked(Outcome::Resized, 0x00, 0, Held::Toggled, 0x64), Toggle,
             Failed, "",
             "quorvane: " Archive " was cut or grown by another program while it was being toggled\n"
             "quorvane: " Archive " now: popups off (marker byte 0x64)\n",
             Shown " was cut or grown by another program while it was being toggled\n" Shown
                     " now: popups off (marker byte 0x64)\n" OffResized,
             ""},
        Said{"ResizedBeforeTheByte", Looked(Outcome::Resized, 0x00, 0, Held::AsItWas, 0x00), Toggle, Failed, "",
             "quorvane: " Archive " was cut or grown by another program while it was being toggled\n"
             "quorvane: " Archive " now: popups on (marker byte 0x00), as it was\n",
             Shown " was cut or grown by another program while it was being toggled\n" Shown
                     " now: popups on (marker byte 0x00), as it was\n" Wait,
             ""},
        // The byte is in; only the look at the path failed.
        Said{"Unchecked", {Outcome::Unchecked, 0x00, Held::Toggled, 0x64, false, EMFILE}, Toggle, Failed, "",
             "quorvane: cannot check " Archive " after writing it: Too many open files\n"
             "quorvane: " Archive " was toggled: popups off (marker byte 0x64)\n",
             "cannot check " Shown " after writing it: Too many open files\n" Shown
             " was toggled: popups off (marker byte 0x64)\n" OffUnchecked,
             ""},
        Said{"RestoredUnchecked", {Outcome::Unchecked, 0x64, Held::Toggled, 0x00, false, EMFILE}, Toggle, Failed, "",
             "quorvane: cannot check " Archive " after writing it: Too many open files\n"
             "quorvane: " Archive " was toggled: popups on (marker byte 0x00)\n",
             "cannot check " Shown " after writing it: Too many open files\n" Shown
             " was toggled: popups on (marker byte 0x00)\n" OnUnchecked,
             ""},
        Said{"Changed", {.outcome = Outcome::Changed, .marker = 0x00}, Toggle, Failed, "",
             "quorvane: " Archive " changed while it was being toggled, left as it is now\n",
             Shown " changed while it was being toggled, left as it is now\n" Wait, ""},
        // Replaced after the write by a copy that holds the new byte, or one that does not.
        Said{"ReplacedByACopyWithTheChange", Looked(Outcome::Changed, 0x00, 0, Held::Toggled, 0x64), Toggle, Failed, "",
             "quorvane: " Archive " changed while it was being toggled, left as it is now\n"
             "quorvane: " Archive " now: popups off (marker byte 0x64)\n",
             Shown " changed while it was being toggled, left as it is now\n" Shown
                   " now: popups off (marker byte 0x64)\n" OffReplaced,
             ""},
        Said{"ReplacedByACopyWithoutTheChange", Looked(Outcome::Changed, 0x00, 0, Held::AsItWas, 0x00), Toggle, Failed,
             "",
             "quorvane: " Archive " changed while it was being toggled, left as it is now\n"
             "quorvane: " Archive " now: popups on (marker byte 0x00), as it was\n",
             Shown " changed while it was being toggled, left as it is now\n" Shown
                   " now: popups on (marker byte 0x00), as it was\n" Wait,
             ""},
        Said{"ChangedWhileLookedAt", {.outcome = Outcome::Changed}, Status, Failed, "",
             "quorvane: " Archive " changed while it was being read, left as it is now\n",
             Shown " changed while it was being read, left as it is now\n" Wait, ""},
        Said{"Removed", {.outcome = Outcome::Removed, .marker = 0x00}, Toggle, Failed, "",
             "quorvane: " Archive " was removed while it was being toggled\n",
             Shown " was removed while it was being toggled\n" Wait, ""},

        // As root, or a file system that refuses its owner: the same words.
        Said{"ReadOnlyDrive", {.outcome = Outcome::NotOpened, .error = EROFS}, Toggle, Failed, "",
             "quorvane: cannot open " Archive ": Read-only file system\n",
             "cannot open " Shown ": Read-only file system\n" ReadOnlyDrive, ""},
        Said{"NotPermitted", Looked(Outcome::NotWritten, 0x00, EPERM, Held::AsItWas, 0x00), Toggle, Failed, "",
             "quorvane: cannot write to " Archive ": Operation not permitted\n"
             "quorvane: " Archive " now: popups on (marker byte 0x00), as it was\n",
             "cannot write to " Shown ": Operation not permitted\n" Shown " now: popups on (marker byte 0x00), as it was\n"
             Immutable, ""},
        // What the player can do, by cause, where the drive or the file is what stops it.
        Said{"FullDrive", Looked(Outcome::NotWritten, 0x00, ENOSPC, Held::AsItWas, 0x00), Toggle, Failed, "",
             "quorvane: cannot write to " Archive ": No space left on device\n"
             "quorvane: " Archive " now: popups on (marker byte 0x00), as it was\n",
             "cannot write to " Shown ": No space left on device\n" Shown " now: popups on (marker byte 0x00), as it "
             "was\n" Full,
             ""},
        Said{"QuotaReached", Looked(Outcome::NotWritten, 0x00, EDQUOT, Held::AsItWas, 0x00), Toggle, Failed, "",
             "quorvane: cannot write to " Archive ": Disk quota exceeded\n"
             "quorvane: " Archive " now: popups on (marker byte 0x00), as it was\n",
             "cannot write to " Shown ": Disk quota exceeded\n" Shown " now: popups on (marker byte 0x00), as it "
             "was\n" Full,
             ""},
        Said{"ImmutableArchive", {.outcome = Outcome::NotOpened, .error = EPERM}, Toggle, Failed, "",
             "quorvane: cannot open " Archive ": Operation not permitted\n",
             "cannot open " Shown ": Operation not permitted\n" Immutable, ""},
        Said{"FolderNamedLikeTheArchive", {.outcome = Outcome::NotOpened, .error = EISDIR}, Toggle, Failed, "",
             "quorvane: cannot open " Archive ": Is a directory\n", "cannot open " Shown ": Is a directory\n" AFolder,
             ""},
        Said{"LinkLoop", {.outcome = Outcome::NotOpened, .error = ELOOP}, Toggle, Failed, "",
             "quorvane: cannot open " Archive ": Too many levels of symbolic links\n",
             "cannot open " Shown ": Too many levels of symbolic links\n" Loop, ""},
        Said{"NameTooLong", {.outcome = Outcome::NotOpened, .error = ENAMETOOLONG}, Toggle, Failed, "",
             "quorvane: cannot open " Archive ": File name too long\n",
             "cannot open " Shown ": File name too long\n" TooLong, ""}),
    [](const auto& info) { return std::string(info.param.name); });

#undef Archive
#undef Shown
#undef Close
#undef Copy
#undef ReadOnly
#undef Wait
#undef Again
#undef ReadOnlyDrive
#undef Immutable
#undef Full
#undef AFolder
#undef Loop
#undef Special
#undef TooLong
#undef NewerOne
#undef Verify
#undef NotTheGames
#undef Unmounted
#undef NotAFolder
#undef Unplugged
#undef LookDenied
#undef Off
#undef OffUnchecked
#undef OnUnchecked
#undef OffResized
#undef OffReplaced
#undef Unknown

// The longest path Linux opens, quoted at its longest, still fits every line whole on standard
// error; in the box, shortened, it leaves room for the reason and what to do.
TEST(Reports, LongestNameIsNeverCutShort) {
    // Linux takes a path of 4096 bytes with its terminating zero, hence 4095. At four characters
    // for each byte, quoted holds 4095 * 4 = 16380 characters after its opening quote.
    const std::string name(4095, '\x01'), quoted = "'" + std::string(4095 * 4, 'x');
    // quoted still lacks its closing quote, so that it can be finished both ways: with a quote
    // alone for the folder, and with the archive's name and a quote for the archive.
    const Names names{name, name + "/preload.big", quoted + "'", quoted + "/preload.big'", "'x\u2026x'",
                      "'x\u2026x/preload.big'"};
    const Report report = ReportOn(Looked(Outcome::NotWritten, 0x00, EIO, Held::AsItWas, 0x00), names, Box);
    const std::string err = report.err, box = report.box;
    EXPECT_EQ(err, "quorvane: cannot write to " + quoted + "/preload.big': Input/output error\nquorvane: " + quoted +
                       "/preload.big' now: popups on (marker byte 0x00), as it was\n");
    // The box takes only the short names, so its length does not grow with the path. The advice is
    // spelled out because the macros above are undefined by here.
    EXPECT_EQ(box, "cannot write to 'x\u2026x/preload.big': Input/output error\n"
                   "'x\u2026x/preload.big' now: popups on (marker byte 0x00), as it was\n\n"
                   "Start quorvane again. If it fails the same way, check the drive that holds the game.");
}

// The room made before the run holds all that is said after it, however long the names:
// nothing is allocated once the byte is in.
TEST(Reports, RoomMadeBeforeTheRunIsEnough) {
    // From a name of one byte to one far beyond the longest path: the room must follow from the
    // names given, as a fixed allowance that is enough for the first would not do for the last.
    for (const std::size_t length : {std::size_t{1}, std::size_t{4096}, std::size_t{120'000}}) {
        // For a length of 1, quoted and archive both start as xxx. quoted becomes 'x'; archive
        // gets only its first quote, and then its last x is replaced, which gives 'x/preload.big'.
        std::string quoted(length + 2, 'x'), archive = quoted;
        quoted.front() = quoted.back() = archive.front() = '\'';
        archive.replace(archive.size() - 1, 1, "/preload.big'");
        const Names names{"x", "x/preload.big", quoted, archive, "'x\u2026x'", "'x\u2026x/preload.big'"};
        // Between them these fill all four texts: LeftAlone and Uninstalled give out and held, the
        // failures give err, and a box is asked for throughout. Unchecked, LookFailed and Resized
        // name the archive twice in err.
        for (const Result& result : {Result{Outcome::Unchecked, 0x00, Held::Toggled, 0x64, false, EMFILE},
                                     LookFailed(Outcome::NotWritten, 0x00, EIO, EIO),
                                     Looked(Outcome::Resized, 0x00, 0, Held::Toggled, 0x64),
                                     Result{.outcome = Outcome::NotOpened, .held = Held::NoArchive, .error = NoFolder},
                                     Result{Outcome::LeftAlone, 0x41, Held::AsItWas, 0x41},
                                     Result{Outcome::Uninstalled, 0x00, Held::Toggled, 0x64}}) {
            // Made anew for each result, since it is moved into ReportOn below; its capacities
            // must be noted before that.
            Report room = RoomFor(names);
            const std::size_t rooms[] = {room.out.capacity(), room.err.capacity(), room.box.capacity(),
                                         room.held.capacity()};
            const Report report = ReportOn(result, names, Box, std::move(room));
            // A string that outgrows its capacity has to allocate and ends with a larger one, so
            // an equal capacity shows that the text was built within the room moved in.
            EXPECT_EQ(report.out.capacity(), rooms[0]) << length;
            EXPECT_EQ(report.err.capacity(), rooms[1]) << length;
            EXPECT_EQ(report.box.capacity(), rooms[2]) << length;
            EXPECT_EQ(report.held.capacity(), rooms[3]) << length;
            // Equal capacities would also be seen with a text cut to fit, so the last newline is
            // checked too.
            EXPECT_TRUE(report.err.empty() || report.err.ends_with("\n")) << "a line cut short";
        }
    }
}

// A usage error says on standard error what GNU tools say; in a box, what was wrong in the
// launcher's command and how to write it.
TEST(Reports, UsageErrorsSayHowToWriteTheCommand) {
    // err leaves out the line that begins with "Try", which the loop adds for each case; box is
    // complete.
    struct Case {
        Misuse misuse;
        const char* quoted;
        const char* err;
        const char* box;
    };
    // Option has an empty err: the line that names a wrong option is not part of this report, so
    // only the "Try" line is expected.
    for (const Case& c :
         {Case{Misuse::ExtraOperand, "'Game'", "quorvane: extra operand 'Game'\n",
               "extra operand 'Game'\n\nThe command that starts quorvane gives it more than one folder: a folder "
               "whose name holds spaces must be in quotes. Correct the command in the launcher, as in quorvane "
               "\"/games/My Game\"."},
          Case{Misuse::Option, "'--statuss'", "",
               "The command that starts quorvane gives it '--statuss', which it does not take.\n\nCorrect the command "
               "in the launcher: quorvane takes the game's folder, in quotes where it holds spaces, as in quorvane "
               "\"/games/My Game\"."},
          Case{Misuse::EmptyFolder, "''", "quorvane: FOLDER is empty\n",
               "FOLDER is empty\n\nThe command that starts quorvane gives it an empty folder, as a variable that is "
               "not set does. Give it the game's folder in the launcher, in quotes, as in quorvane \"/games/My "
               "Game\"."}}) {
        const Report plain = ReportMisuse(c.misuse, c.quoted, c.quoted, Toggle);
        EXPECT_EQ(plain.status, Usage);
        EXPECT_EQ(plain.err, std::string(c.err) + "Try 'quorvane --help' for more information.\n");
        EXPECT_EQ(plain.box, "");
        const Report boxed = ReportMisuse(c.misuse, c.quoted, c.quoted, Box);
        // The box comes on top of the lines on standard error, not in their place.
        EXPECT_EQ(boxed.err, plain.err);
        EXPECT_EQ(boxed.kind, BoxKind::Error);
        EXPECT_EQ(boxed.box, c.box);
    }
}

TEST(Reports, FolderOfTheProgramNotFound) {
    // The port's own folder is not known here, so there is no archive to name and no Result: the
    // errno and what was asked are all that goes in.
    const Report report = ReportUnplaced(ENOENT, Box);
    EXPECT_EQ(report.status, Failed);
    EXPECT_EQ(report.out, "");
    EXPECT_EQ(report.err, "quorvane: cannot find the folder holding this program: No such file or directory\n");
    EXPECT_EQ(report.kind, BoxKind::Error);
    EXPECT_EQ(report.box, "cannot find the folder holding this program: No such file or directory\n\n"
                             "Start quorvane again. If it fails the same way, check the drive that holds the game.");
}

// The characters of C.UTF-8 for the test's own process, which starts in C's, and C's again
// after it; false where the C library has no C.UTF-8.
struct InUtf8 {
    // setlocale returns null and changes nothing where the locale is absent. Only LC_CTYPE is set,
    // so the language of messages stays as it was.
    const bool made = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    // The locale belongs to the whole process, so it is put back for the tests that follow, also
    // where GTEST_SKIP returns early.
    ~InUtf8() { std::setlocale(LC_CTYPE, "C"); }
};

// In a box, a name's invisible format characters are shown by their code, so that no override
// turns the message around; everything else is kept, bytes that are not UTF-8 too.
TEST(Reports, FormatCharactersAreShownInABox) {
    const InUtf8 utf8;
    if (!utf8.made) GTEST_SKIP() << "the C library here has no C.UTF-8";
    // U+202E makes the text after it run from right to left: "gib.daolerp" would be shown as
    // "preload.big". With the code in its place, the letters are seen in the order they have in
    // the name.
    EXPECT_EQ(WithFormatShown("'Host\u202Egib.daolerp'"), "'Host<U+202E>gib.daolerp'");
    // Zero width space, the start and end of a direction isolate, soft hyphen and byte order mark:
    // each becomes its code in angle brackets, and the letters between them are kept.
    EXPECT_EQ(WithFormatShown("a\u200Bb\u2066c\u2069\u00ADd\uFEFF"), "a<U+200B>b<U+2066>c<U+2069><U+00AD>d<U+FEFF>");
    // Cyrillic letters and the ellipsis are not format characters and stay. \xE9 alone, and
    // \xE2\x80, the first two bytes of a three-byte character, are not valid UTF-8; they must pass
    // unchanged and not stop the reading of what follows.
    EXPECT_EQ(WithFormatShown("'\u0418\u0433\u0440\u044b \u2026 caf\xE9 \xE2\x80'"),
              "'\u0418\u0433\u0440\u044b \u2026 caf\xE9 \xE2\x80'");
}

// A box's name is cut in its middle, between characters, and only where it is long.
TEST(Reports, LongNamesAreShortenedInTheirMiddle) {
    const InUtf8 utf8;
    if (!utf8.made) GTEST_SKIP() << "the C library here has no C.UTF-8";
    // The quotes count towards the length: ten characters and two quotes are 12, which is not over
    // the limit, so nothing is cut.
    EXPECT_EQ(ShortenedName("'Host Games'", 12, "\u2026"), "'Host Games'");
    // A limit of 6 leaves 3 bytes at each end, quote included: 'ab and ij'. The mark comes on top
    // of that, so the result is longer than 6.
    EXPECT_EQ(ShortenedName("'abcdefghij'", 6, "\u2026"), "'ab\u2026ij'");
    // Cyrillic letters are two bytes each: no cut falls inside one.
    EXPECT_EQ(ShortenedName("'\u0418\u0433\u0440\u044b\u0418\u0433'", 8, "\u2026"), "'\u0418\u2026\u0433'");
    // Where the locale's characters are not UTF-8, the mark is one they hold.
    EXPECT_EQ(ShortenedName("'abcdefghij'", 6, "..."), "'ab...ij'");
}

}  // namespace
