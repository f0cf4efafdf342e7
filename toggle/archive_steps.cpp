#include "archive_steps.h"

#include <string>

namespace quorvane::steps {

Text ArchivePath(const NativeChar* appFolder) {
    using Traits = std::char_traits<NativeChar>;
    const std::size_t folder = Traits::length(appFolder), suffix = Traits::length(ArchiveSuffix);
    Text path(static_cast<NativeChar*>(std::malloc((folder + suffix + 1) * sizeof(NativeChar))));
    if (!path) return path;
    Traits::copy(path.get(), appFolder, folder);
    Traits::copy(path.get() + folder, ArchiveSuffix, suffix + 1);
    return path;
}

std::optional<Outcome> OpenChecked(Platform& platform, const NativeChar* path, Access access, File& archive,
                                   ArchiveState& read) {
    archive = platform.Open(path, access);
    if (!archive) return Outcome::NotOpened;
    std::uint64_t size = 0;
    if (!archive.StateOf(read) || !platform.SizeOf(path, size)) return Outcome::NotSized;
    // Another file renamed over the name since the opening, or this one resized meanwhile.
    if (size != read.size) return Outcome::Changed;
    return std::nullopt;
}

std::optional<std::uint8_t> MarkerOf(std::span<const unsigned char> archive) {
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
    return Outcome::LeftAlone;
}

}  // namespace quorvane::steps
