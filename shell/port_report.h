// What the Linux port says of a run: its lines, its exit status and its box, from the run's
// result alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "desktop_box.h"
#include "marker_toggle.h"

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

// Everything the port says of one run, in buffers of its own: what is said once the byte is in
// needs no memory. Each text is empty where nothing is said.
struct Report {
    // Room for a few lines, each of which may name the longest path twice, quoted.
    static constexpr std::size_t Room = 80 << 10;
    // Room for a box's few lines, whose names are shortened, and what to do.
    static constexpr std::size_t BoxRoom = 2048;

    ExitStatus status = Done;
    char out[128];   // standard output
    char err[Room];  // standard error: whole lines, each after "quorvane: "
    BoxKind kind = BoxKind::Information;
    char box[BoxRoom];  // the box's text; none is shown where it is empty
    // Standard error's last line where standard output was lost after a toggle: what the
    // archive holds.
    char held[Room / 2];

    Report() { out[0] = err[0] = box[0] = held[0] = '\0'; }
};

// Whether a report on result needs a fresh look at the archive: after a write that may or may
// not have kept the byte.
bool LooksAgain(const Result& result);

// What the port says of result. now is the fresh look that LooksAgain asked for.
Report ReportOn(const Result& result, const Names& names, const Asked& asked, const std::optional<Result>& now);

// What the port says where it cannot find the folder that holds it: error is the system's.
Report ReportUnplaced(int error, const Asked& asked);

}  // namespace quorvane
