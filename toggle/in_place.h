// The Linux port's run and its look: the archive read up to the marker byte, and that one byte
// written in place. What they can end in, and what the archive holds afterwards.
#pragma once

#include <cstdint>
#include <optional>

#include "marker_toggle.h"

namespace quorvane {

// What the toggle in place or the look did. The first four mean it went through; the toggle
// then wrote only a marker that changed.
enum class InPlaceOutcome {
    Uninstalled,  // 0x00 became 0x64
    Restored,     // 0x64 became 0x00
    LeftAlone,    // another value, or the look's marker as it stands
    NoMarker,     // 700 bytes or fewer
    NotOpened,    // the archive could not be opened: nothing was written
    NotSized,     // its size could not be had
    NotRead,      // it could not be read and closed
    NotWritten,   // the byte could not be written and closed
    Changed,      // another program changed or replaced it meanwhile
    Removed,      // another program removed it meanwhile
    Resized,      // another program cut or grew it while the byte went into it
    Unchecked,    // the byte went in and the close kept it, but whether the path still names it is unknown
};

constexpr bool WentThrough(InPlaceOutcome outcome) {
    return outcome == InPlaceOutcome::Uninstalled || outcome == InPlaceOutcome::Restored ||
           outcome == InPlaceOutcome::LeftAlone || outcome == InPlaceOutcome::NoMarker;
}

// What the archive's marker byte holds once the run is over.
enum class Held {
    Toggled,    // the value it was toggled to
    AsItWas,    // the value it had: nothing was written, or what was written was not kept
    Other,      // another value, or no marker byte: another program changed the archive
    Unknown,    // a write was made, and whether it was kept cannot be known
    NoArchive,  // there is no archive at the path
};

// All that the toggle in place or the look has to tell its entry.
struct [[nodiscard]] InPlaceResult {
    InPlaceOutcome outcome;
    std::optional<std::uint8_t> marker{};  // the marker byte as read; none if there was none to read
    Held held = Held::AsItWas;
    // The marker byte that held names, where it is known; none in an archive of 700 bytes or
    // fewer, or where none was read.
    std::optional<std::uint8_t> now{};
    bool lookedAgain = false;  // held is what a fresh look found after a write that may not have kept the byte
    Error error = 0;           // why the step that the outcome names failed, where the system said
    Error unknownWhy = 0;      // where held is Unknown: why the fresh look could not tell
};

// Toggles the marker byte of the archive at archivePath in place, at any length: reads it up
// to the marker byte through an opening for reading and, only when the marker changes, opens
// it for writing and writes that one byte, into the very archive that was read, unchanged
// since. A toggle is reported only once the archive has kept its size across the write, is
// still the one at the path, and has been closed; a step that fails ends the run. Where a write
// may or may not have kept the byte, or the archive was changed, cut or replaced after it, the
// run looks at the archive again, as the drive holds it, to say what it holds.
InPlaceResult RunMarkerToggleInPlace(const NativeChar* archivePath, Platform& platform);

// Reads the archive at archivePath up to its marker byte, opened for reading only, and changes
// nothing: the outcome is LeftAlone or NoMarker once read, with the marker byte as it stands.
InPlaceResult InspectMarker(const NativeChar* archivePath, Platform& platform);

}  // namespace quorvane
