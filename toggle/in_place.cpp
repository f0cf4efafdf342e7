// The Linux port's run, and its look: the archive read up to the marker byte, and that one
// byte written in place.
#include <algorithm>
#include <optional>
#include <span>

#include "archive_steps.h"
#include "marker_toggle.h"

namespace quorvane {

namespace {

using namespace steps;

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

Result RunMarkerToggleInPlace(const NativeChar* appFolder, Notice showNotice, Platform& platform) {
    const Text path = ArchivePath(appFolder);
    if (!path) return {Outcome::NoMemory, std::nullopt};

    File archive;
    Head head;
    ArchiveState read;
    if (const auto failed = ReadHead(platform, path.get(), Access::ReadWrite, archive, head, read))
        return {*failed, std::nullopt};
    const auto marker = MarkerOf(head.Bytes());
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
    if (!path) return {Outcome::NoMemory, std::nullopt};

    File archive;
    Head head;
    ArchiveState read;
    if (const auto failed = ReadHead(platform, path.get(), Access::ReadOnly, archive, head, read))
        return {*failed, std::nullopt};
    if (!archive.Close()) return {Outcome::NotRead, std::nullopt};
    const auto marker = MarkerOf(head.Bytes());
    return {marker ? Outcome::LeftAlone : Outcome::NoMarker, marker};
}

}  // namespace quorvane
