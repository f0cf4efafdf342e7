#include "marker_toggle.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace {

struct FreeMemory {
    void operator()(void* memory) const { std::free(memory); }
};
using Text = std::unique_ptr<NativeChar[], FreeMemory>;

// The folder text followed by the suffix, nothing inserted, trimmed or normalised; null when
// the memory cannot be had. Formed once: every step is given the same text.
Text ArchivePath(const NativeChar* appFolder) {
    using Traits = std::char_traits<NativeChar>;
    const std::size_t folder = Traits::length(appFolder), suffix = Traits::length(ArchiveSuffix);
    Text path(static_cast<NativeChar*>(std::malloc((folder + suffix + 1) * sizeof(NativeChar))));
    if (!path) return path;
    Traits::copy(path.get(), appFolder, folder);
    Traits::copy(path.get() + folder, ArchiveSuffix, suffix + 1);
    return path;
}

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

// The first opening and its checks: the archive opened as asked, what the open file says of
// itself, and its size by path, which must agree with it. The step that failed, if one did.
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

// The archive's first bytes, up to and including the marker byte: all that a toggle in place
// or a look needs, whatever the archive's length.
struct Head {
    unsigned char bytes[MarkerOffset + 1] = {};
    std::int32_t length = 0;
    std::span<unsigned char> Bytes() { return {bytes, static_cast<std::size_t>(length)}; }
};

// Opens and checks the archive as asked, and reads its head, leaving it open.
std::optional<Outcome> ReadHead(Platform& platform, const NativeChar* path, Access access, File& archive, Head& head,
                                ArchiveState& read) {
    if (const auto failed = OpenChecked(platform, path, access, archive, read)) return failed;
    head.length = static_cast<std::int32_t>(std::min(read.size, std::uint64_t{sizeof head.bytes}));
    if (!archive.Read(head.bytes, head.length)) return Outcome::NotRead;
    return std::nullopt;
}

int MarkerOf(std::span<const unsigned char> archive) {
    return archive.size() > static_cast<std::size_t>(MarkerOffset) ? archive[MarkerOffset] : NoMarkerByte;
}

// Toggles the marker in place. An archive too short to hold it, or any other value there, is
// left as it is. 0x64 is looked at first.
Outcome ToggleMarker(std::span<unsigned char> archive) {
    if (MarkerOf(archive) == NoMarkerByte) return Outcome::NoMarker;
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

// After the byte went in: the archive still has the size that was read, and the path still
// names it. Asked while the written file is still open. exFAT and FAT have no inode numbers of
// their own, and Linux makes one up each time it meets a file; it keeps the number only while
// the file is held. The outcome, where a check fails or cannot be made.
std::optional<Outcome> CheckWritten(Platform& platform, const NativeChar* path, const File& written,
                                    const ArchiveState& read) {
    ArchiveState state;
    if (!written.StateOf(state)) return Outcome::Unchecked;
    // Another program cut or grew the archive between the look and the write.
    if (state.size != read.size) return Outcome::Resized;
    const File there = platform.Open(path, Access::ReadOnly);
    ArchiveState named;
    if (!there || !there.StateOf(named)) return Outcome::Unchecked;
    // A newer archive renamed over the name: the byte went into a file that is no longer there.
    if (named.volume != read.volume || named.file != read.file) return Outcome::Changed;
    return std::nullopt;
}

}  // namespace

Result RunMarkerToggle(const NativeChar* appFolder, Notice showNotice, Platform& platform) {
    const Text path = ArchivePath(appFolder);
    if (!path) return {Outcome::NoMemory, NoMarkerByte};

    Buffer buffer;
    ArchiveState read;
    if (const auto failed = ReadArchive(platform, path.get(), buffer, read)) return {*failed, NoMarkerByte};

    const int marker = MarkerOf(BytesOf(buffer));
    const Outcome outcome = ToggleMarker(BytesOf(buffer));

    // Every byte goes back, changed or not, at the length that was read; the second opening
    // does not truncate, so the archive keeps its length. It opens only an archive that is
    // there: one deleted meanwhile stays deleted.
    File archive = platform.Open(path.get(), Access::ReadWrite);
    if (!archive) return {Outcome::NotWritten, marker};
    // Only into the archive that was read, as it was read: not a newer one renamed over it, nor
    // this one written meanwhile. On Windows the opening keeps everyone else from writing,
    // renaming or deleting it until the close, so nothing can come between this check and the
    // write; on Linux nothing can keep them out, and the check narrows the gap to the write.
    ArchiveState now;
    if (!archive.StateOf(now)) return {Outcome::NotWritten, marker};
    if (now != read) return {Outcome::Changed, marker};
    if (!archive.WriteAt(0, buffer.get(), buffer.get_deleter().length)) return {Outcome::NotWritten, marker};
    if (!archive.Close()) return {Outcome::NotWritten, marker};

    // Told only once the change is in the archive.
    if (outcome == Outcome::Uninstalled) showNotice(NoticeUninstalled);
    return {outcome, marker};
}

Result RunMarkerToggleInPlace(const NativeChar* appFolder, Notice showNotice, Platform& platform) {
    const Text path = ArchivePath(appFolder);
    if (!path) return {Outcome::NoMemory, NoMarkerByte};

    File archive;
    Head head;
    ArchiveState read;
    if (const auto failed = ReadHead(platform, path.get(), Access::ReadWrite, archive, head, read))
        return {*failed, NoMarkerByte};
    const int marker = MarkerOf(head.Bytes());
    const Outcome outcome = ToggleMarker(head.Bytes());
    // Nothing changes, so nothing is written: the archive keeps its date.
    if (outcome == Outcome::LeftAlone || outcome == Outcome::NoMarker)
        return {archive.Close() ? outcome : Outcome::NotRead, marker};

    // Another program writing it since the read: its bytes win.
    ArchiveState now;
    if (!archive.StateOf(now)) return {Outcome::NotWritten, marker};
    if (now != read) return {Outcome::Changed, marker};
    if (!archive.WriteAt(MarkerOffset, &head.bytes[MarkerOffset], 1)) return {Outcome::NotWritten, marker};
    const std::optional<Outcome> unsure = CheckWritten(platform, path.get(), archive, read);
    // The close says whether the byte reached the file system, so it counts before the checks.
    if (!archive.Close()) return {Outcome::NotWritten, marker};
    if (unsure) return {*unsure, marker};

    if (outcome == Outcome::Uninstalled) showNotice(NoticeUninstalled);
    return {outcome, marker};
}

Result InspectMarker(const NativeChar* appFolder, Platform& platform) {
    const Text path = ArchivePath(appFolder);
    if (!path) return {Outcome::NoMemory, NoMarkerByte};

    File archive;
    Head head;
    ArchiveState read;
    if (const auto failed = ReadHead(platform, path.get(), Access::ReadOnly, archive, head, read))
        return {*failed, NoMarkerByte};
    if (!archive.Close()) return {Outcome::NotRead, NoMarkerByte};
    const int marker = MarkerOf(head.Bytes());
    return {marker == NoMarkerByte ? Outcome::NoMarker : Outcome::LeftAlone, marker};
}
