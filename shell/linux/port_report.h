// What the Linux port says of a run: its lines, its exit status and its box, from the run's
// result alone.
#pragma once

#include <cstddef>
#include <string>

#include "desktop_box.h"
#include "in_place.h"

namespace quorvane {

enum ExitStatus { Done = 0, Failed = 1, Usage = 2 };

// The folder and the archive, and their names as the messages show them: quoted in full on
// standard error, and shortened in a box. All are made before the run, so that nothing said
// once the byte is in needs memory.
struct Names {
    std::string folder, archive, quotedFolder, quotedArchive, shownFolder, shownArchive;
};

// What the user asked for.
struct Asked {
    bool status = false;       // --status: a look, changing nothing
    bool folderGiven = false;  // FOLDER was named; else the folder holding the port
    bool box = false;          // started from a desktop: what is said is shown in a box too
};

// Everything the port says of one run. Each text is empty where nothing is said.
struct [[nodiscard]] Report {
    ExitStatus status = Done;
    std::string out;  // standard output
    std::string err;  // standard error: whole lines, each after "quorvane: "
    BoxKind kind = BoxKind::Information;
    std::string box;  // the box's text; none is shown where it is empty
    // Standard error's last line where standard output was lost after a toggle: what the
    // archive holds.
    std::string held;
};

// An empty report with room for all that may be said of a run on the names given, whatever
// their length: made before the run, so that what is said once the byte is in needs no memory.
Report RoomFor(const Names& names);

// Looks up the notices of a toggle in the user's words, so that a box that says them once the
// byte is in needs no memory: a catalogue's text is read and converted to the locale's
// characters the first time it is asked for.
void LookUpNotices();

// What the port says of result, written into room (from RoomFor).
Report ReportOn(const InPlaceResult& result, const Names& names, const Asked& asked, Report room = {});

// What was wrong in the command that started the port.
enum class Misuse {
    Option,        // an option it does not take, or one given a value (getopt has said which)
    ExtraOperand,  // a second FOLDER: often a folder with spaces, not in quotes
    EmptyFolder,   // FOLDER given empty, as an unset variable gives it
};

// What the port says of a usage error: quoted is the argument that was wrong, and shown the same
// as a box shows it.
Report ReportMisuse(Misuse misuse, const std::string& quoted, const std::string& shown, const Asked& asked);

// What the port says where it cannot find the folder that holds it: error is the system's.
Report ReportUnplaced(int error, const Asked& asked);

}  // namespace quorvane
