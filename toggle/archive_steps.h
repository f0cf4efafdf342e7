// The steps that both runs share: the archive's first opening and checks, and the decision on
// the marker byte. Each run names their outcomes in its own terms: Outcome is RewriteOutcome or
// InPlaceOutcome, which both have these values.
#pragma once

#include <optional>
#include <span>

#include "marker_toggle.h"

namespace quorvane::steps {

// A step that failed: the outcome that names it, and the system's reason where it gave one.
template <typename Outcome>
struct [[nodiscard]] Failed {
    Outcome outcome;
    Error error = 0;
};

// The first opening's checks: that it gave a file, what the open file says of itself, and its
// size by path, which must agree with it. The step that failed, if one did.
template <typename Outcome>
[[nodiscard]] std::optional<Failed<Outcome>> Checked(Platform& platform, const NativeChar* path, const Opening& opened,
                                                     ArchiveState& read) {
    if (!opened.file) return Failed<Outcome>{Outcome::NotOpened, opened.error};
    if (const Error error = opened.file.StateOf(read)) return Failed<Outcome>{Outcome::NotSized, error};
    std::uint64_t size = 0;
    if (const Error error = platform.SizeOf(path, size)) return Failed<Outcome>{Outcome::NotSized, error};
    // Another file renamed over the name since the opening, or this one resized meanwhile.
    if (size != read.size) return Failed<Outcome>{Outcome::Changed};
    return std::nullopt;
}

[[nodiscard]] std::optional<std::uint8_t> MarkerOf(std::span<const unsigned char> archive);

// Toggles the marker in the bytes given. An archive too short to hold it, or any other value
// there, is left as it is. 0x64 is looked at first.
template <typename Outcome>
[[nodiscard]] Outcome ToggleMarker(std::span<unsigned char> archive) {
    if (!MarkerOf(archive)) return Outcome::NoMarker;
    unsigned char& marker = archive[MarkerOffset];
    if (marker == MarkerUninstalled) {
        marker = MarkerInstalled;
        return Outcome::Restored;
    }
    if (marker == MarkerInstalled) {
        marker = MarkerUninstalled;
        return Outcome::Uninstalled;
    }
    return Outcome::LeftAlone;
}

}  // namespace quorvane::steps
