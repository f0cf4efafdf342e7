// Quorvane.exe's run: the whole archive read into memory and written back at its length. What
// it needs beyond the shared file access (memory for its buffer, and an opening that makes the
// archive where there is none) and what it can end in.
#pragma once

#include <cstdint>
#include <optional>

#include "marker_toggle.h"

namespace quorvane {

// Memory for the whole rewrite's buffer.
class Memory {
public:
    // length zero bytes; null when the memory cannot be had.
    [[nodiscard]] unsigned char* Allocate(std::int32_t length) { return AllocateZeroed(length); }
    virtual void Free(unsigned char* bytes, std::int32_t length) = 0;

protected:
    ~Memory() = default;
    // What Allocate does, for each to give; not virtual itself, so that a dropped result is
    // warned of, as for the platform's operations.
    virtual unsigned char* AllocateZeroed(std::int32_t length) = 0;
};

// The whole rewrite's first opening, which the file access it is given also provides: the
// archive opened for reading and writing as Platform::Open does, and made empty where the name
// holds nothing at all. created tells whether it was made. A link to nothing is not made a
// file. The file opened is the platform's.
class Creating {
public:
    [[nodiscard]] Opening OpenOrCreate(const NativeChar* path, bool& created) { return OpenOrCreatePath(path, created); }

protected:
    ~Creating() = default;
    virtual Opening OpenOrCreatePath(const NativeChar* path, bool& created) = 0;
};

// What the whole rewrite did. The first four mean the run went through: it wrote the archive
// back, changed or not.
enum class RewriteOutcome {
    Uninstalled,  // 0x00 became 0x64: the entry shows the notice
    Restored,     // 0x64 became 0x00
    LeftAlone,    // another value
    NoMarker,     // 700 bytes or fewer
    Created,      // no archive was there, and the run left an empty one: the folder was the wrong one
    Empty,        // the archive has no bytes: the one a start in the wrong folder left, or any such
    NotOpened,    // the archive could not be opened: nothing was read or written
    NotSized,     // its size could not be had
    TooLarge,     // 2 GiB or more
    NoMemory,     // no buffer for it
    NotRead,      // it could not be read and closed
    NotWritten,   // it could not be written and closed
    Changed,      // another program changed or replaced it meanwhile: it was left as it is now
};

// Whether the run went through: the marker toggled, or left as it was in an archive that was
// there.
constexpr bool WentThrough(RewriteOutcome outcome) {
    return outcome == RewriteOutcome::Uninstalled || outcome == RewriteOutcome::Restored ||
           outcome == RewriteOutcome::LeftAlone || outcome == RewriteOutcome::NoMarker;
}

// All that the whole rewrite has to tell its entry.
struct [[nodiscard]] RewriteResult {
    RewriteOutcome outcome;
    std::optional<std::uint8_t> marker{};  // the marker byte as read; none if there was none to read
    std::optional<std::uint8_t> now{};     // the marker byte written back, where the run went through
    Error error = 0;                       // why the step that the outcome names failed, where the system said
};

// Toggles the marker byte of appFolder's archive once and writes the archive back at its own
// length, every byte as it was but the marker, into the very archive that was read, unchanged
// since, in a buffer from memory. The first opening is creating's, the rest platform's. It
// returns once the archive is closed and its buffer freed; a step that fails ends the run.
// Uninstalled only once 0x64 has been written back in full and the archive closed.
RewriteResult RunMarkerToggle(const NativeChar* appFolder, Platform& platform, Creating& creating, Memory& memory);

}  // namespace quorvane
