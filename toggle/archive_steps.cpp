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

std::optional<std::uint8_t> MarkerOf(std::span<const unsigned char> archive) {
    // A length equal to MarkerOffset is still too short, as the last index is one less.
    if (archive.size() <= static_cast<std::size_t>(MarkerOffset)) return std::nullopt;
    return archive[MarkerOffset];
}

}  // namespace steps
}  // namespace quorvane
