/*
 * Builds the archive's path, opens the archive with a size check, and flips its one-byte install
 * marker. Failures come back as Outcome values, with the platform's error where there is one.
 * ToggleMarker changes only the bytes the caller passes in and writes nothing to disk.
 */
#include "archive_steps.h"

#include <string>

namespace quorvane {

Text ArchivePath(const NativeChar* appFolder) {
    using Traits = std::char_traits<NativeChar>;
    const std::size_t folder = Traits::length(appFolder), suffix = Traits::length(ArchiveSuffix);
    Text path(static_cast<NativeChar*>(std::malloc((folder + suffix + 1) * sizeof(NativeChar))));
    if (!path) return path;
    Traits::copy(path.get(), appFolder, folder);
    // The extra element copies the suffix's terminator, which ends the whole path: lengths 10 and
    // 4 need 15 elements.
    Traits::copy(path.get() + folder, ArchiveSuffix, suffix + 1);
    return path;
}

namespace steps {

std::optional<Failed> OpenChecked(Platform& platform, const NativeChar* path, Access access, Opening& opened,
                                  ArchiveState& read) {
    opened = platform.Open(path, access);
    if (!opened.file) return Failed{Outcome::NotOpened, opened.error};
    // From here on, a failure leaves the file open in the caller's opened.
    if (const Error error = opened.file.StateOf(read)) return Failed{Outcome::NotSized, error};
    std::uint64_t size = 0;
    if (const Error error = platform.SizeOf(path, size)) return Failed{Outcome::NotSized, error};
    // Another file renamed over the name since the opening, or this one resized meanwhile.
    if (size != read.size) return Failed{Outcome::Changed};
    return std::nullopt;
}

std::optional<std::uint8_t> MarkerOf(std::span<const unsigned char> archive) {
    // A length equal to MarkerOffset is still too short, as the last index is one less.
    if (archive.size() <= static_cast<std::size_t>(MarkerOffset)) return std::nullopt;
    return archive[MarkerOffset];
}

Outcome ToggleMarker(std::span<unsigned char> archive) {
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
    // Any other marker value stays untouched.
    return Outcome::LeftAlone;
}

}  // namespace steps
}  // namespace quorvane
