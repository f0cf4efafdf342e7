// The steps that the toggle runs share: the archive's first opening and checks, and the
// decision on the marker byte.
#pragma once

#include <optional>
#include <span>

#include "marker_toggle.h"

namespace quorvane::steps {

// A step that failed: the outcome that names it, and the system's reason where it gave one.
struct Failed {
    Outcome outcome;
    Error error = 0;
};

// The first opening and its checks: the archive opened as asked, what the open file says of
// itself, and its size by path, which must agree with it. The step that failed, if one did.
std::optional<Failed> OpenChecked(Platform& platform, const NativeChar* path, Access access, Opening& opened,
                                  ArchiveState& read);

std::optional<std::uint8_t> MarkerOf(std::span<const unsigned char> archive);

// Toggles the marker in the bytes given. An archive too short to hold it, or any other value
// there, is left as it is. 0x64 is looked at first.
Outcome ToggleMarker(std::span<unsigned char> archive);

}  // namespace quorvane::steps
