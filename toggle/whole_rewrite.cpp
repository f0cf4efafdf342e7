// The Windows tool's run: the whole archive read into memory and written back at its length.
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "archive_steps.h"
#include "marker_toggle.h"

namespace quorvane {

namespace {

using namespace steps;

// The archive buffer, from the platform's memory; its length goes with it.
struct FreeBuffer {
    Platform* platform = nullptr;
    std::int32_t length = 0;
    void operator()(unsigned char* bytes) const { platform->Free(bytes, length); }
};
using Buffer = std::unique_ptr<unsigned char[], FreeBuffer>;

std::span<unsigned char> BytesOf(const Buffer& buffer) {
    return {buffer.get(), static_cast<std::size_t>(buffer.get_deleter().length)};
}

// The longest archive that the whole rewrite takes.
constexpr std::int32_t Whole = std::numeric_limits<std::int32_t>::max();

// Steps 1 to 4: opens, sizes, reads and closes, and remembers which archive that was. Nothing
// is decided on or written from a buffer that is not the whole of one archive.
std::optional<Outcome> ReadArchive(Platform& platform, const NativeChar* path, Buffer& buffer, ArchiveState& read) {
    File archive;
    if (const auto failed = OpenChecked(platform, path, Access::Create, archive, read)) return failed;
    if (read.size > static_cast<std::uint64_t>(Whole)) return Outcome::TooLarge;
    const auto length = static_cast<std::int32_t>(read.size);
    buffer = Buffer(platform.Allocate(length), {&platform, length});
    if (!buffer) return Outcome::NoMemory;
    if (!archive.Read(buffer.get(), length)) return Outcome::NotRead;
    if (!archive.Close()) return Outcome::NotRead;
    return std::nullopt;
}

}  // namespace

Result RunMarkerToggle(const NativeChar* appFolder, Notice showNotice, Platform& platform) {
    const Text path = ArchivePath(appFolder);
    if (!path) return {Outcome::NoMemory, std::nullopt};

    Buffer buffer;
    ArchiveState read;
    if (const auto failed = ReadArchive(platform, path.get(), buffer, read)) return {*failed, std::nullopt};

    const auto marker = MarkerOf(BytesOf(buffer));
    const Outcome outcome = ToggleMarker(BytesOf(buffer));

    // Every byte goes back, changed or not, at the length that was read; the second opening
    // does not truncate, so the archive keeps its length. It opens only an archive that is
    // there: one deleted meanwhile stays deleted.
    File archive = platform.Open(path.get(), Access::ReadWrite);
    if (!archive) return {Outcome::NotWritten, marker};
    // The bytes go only into the archive that was read, as it was read. A newer one renamed
    // over it, or this one written meanwhile, is left alone. On Windows the opening keeps
    // everyone else from writing, renaming or deleting it until the close. On Linux nothing
    // keeps them out, and the check narrows the gap to the write.
    ArchiveState now;
    if (!archive.StateOf(now)) return {Outcome::NotWritten, marker};
    if (now != read) return {Outcome::Changed, marker};
    if (!archive.WriteAt(0, buffer.get(), buffer.get_deleter().length)) return {Outcome::NotWritten, marker};
    if (!archive.Close()) return {Outcome::NotWritten, marker};

    // Told only once the change is in the archive.
    if (outcome == Outcome::Uninstalled) showNotice(NoticeUninstalled);
    return {outcome, marker};
}

}  // namespace quorvane
