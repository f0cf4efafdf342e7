// The steps that the toggle runs share: the archive's path, its first opening and checks, and
// the decision on the marker byte.
#pragma once

#include <optional>
#include <span>

#include "marker_toggle.h"

namespace quorvane::steps {

// The folder text followed by the suffix, nothing inserted, trimmed or normalised; null when
// the memory cannot be had. Formed once: every step is given the same text.
Text ArchivePath(const NativeChar* appFolder);

// The first opening and its checks: the archive opened as asked, what the open file says of
// itself, and its size by path, which must agree with it. The step that failed, if one did.
std::optional<Outcome> OpenChecked(Platform& platform, const NativeChar* path, Access access, File& archive,
                                   ArchiveState& read);

std::optional<std::uint8_t> MarkerOf(std::span<const unsigned char> archive);

// Toggles the marker in the bytes given. An archive too short to hold it, or any other value
// there, is left as it is. 0x64 is looked at first.
Outcome ToggleMarker(std::span<unsigned char> archive);

}  // namespace quorvane::steps
