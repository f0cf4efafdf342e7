// The Linux port's run, and its look: the archive read up to the marker byte, and that one
// byte written in place.
#include <algorithm>
#include <optional>
#include <span>
#include <utility>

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
std::optional<Failed> ReadHead(Platform& platform, const NativeChar* path, Access access, File& archive, Head& head,
                               ArchiveState& read) {
    Opening opened;
    const auto failed = OpenChecked(platform, path, access, opened, read);
    archive = std::move(opened.file);
    if (failed) return failed;
    head.length = static_cast<std::int32_t>(std::min(read.size, std::uint64_t{sizeof head.bytes}));
    if (const Error error = archive.Read(head.bytes, head.length)) return Failed{Outcome::NotRead, error};
    return std::nullopt;
}

// After the byte went in: the archive still has the size that was read, and the path still
// names it. Asked while the written file is still open. exFAT and FAT have no inode numbers of
// their own, and Linux makes one up each time it meets a file; it keeps the number only while
// the file is held. The outcome, where a check fails or cannot be made.
std::optional<Failed> CheckWritten(Platform& platform, const NativeChar* path, const File& written,
                                   const ArchiveState& read) {
    ArchiveState state;
    if (const Error error = written.StateOf(state)) return Failed{Outcome::Unchecked, error};
    // Another program cut or grew the archive between the look and the write.
    if (state.size != read.size) return Failed{Outcome::Resized};
    const Opening there = platform.Open(path, Access::ReadOnly);
    ArchiveState named;
    if (!there.file) return Failed{Outcome::Unchecked, there.error};
    if (const Error error = there.file.StateOf(named)) return Failed{Outcome::Unchecked, error};
    // A newer archive renamed over the name: the byte went into a file that is no longer there.
    if (named.volume != read.volume || named.file != read.file) return Failed{Outcome::Changed};
    return std::nullopt;
}

// Writes the toggled marker into the archive that was read, unchanged since, checks it and
// closes it.
std::optional<Failed> WriteMarker(Platform& platform, const NativeChar* path, File& archive, const Head& head,
                                  const ArchiveState& read) {
    // Another program writing it since the read: its bytes win.
    ArchiveState current;
    if (const Error error = archive.StateOf(current)) return Failed{Outcome::NotWritten, error};
    if (current != read) return Failed{Outcome::Changed};
    if (const Error error = archive.WriteAt(MarkerOffset, &head.bytes[MarkerOffset], 1))
        return Failed{Outcome::NotWritten, error};
    const auto unsure = CheckWritten(platform, path, archive, read);
    // The close says whether the byte reached the file system, so it counts before the checks.
    if (const Error error = archive.Close()) return Failed{Outcome::NotWritten, error};
    return unsure;
}

// Where the toggle failed once it had the archive open: one that is no longer at the path was
// removed meanwhile, whatever reached the file that was there.
Failed RemovedOr(Platform& platform, const NativeChar* path, Failed failed) {
    std::uint64_t size = 0;
    if (platform.SizeOf(path, size) == Absent) return Failed{Outcome::Removed};
    return failed;
}

}  // namespace

Result RunMarkerToggleInPlace(const NativeChar* archivePath, Platform& platform) {
    File archive;
    Head head;
    ArchiveState read;
    if (const auto failed = ReadHead(platform, archivePath, Access::ReadWrite, archive, head, read))
        return {.outcome = failed->outcome, .error = failed->error};
    const auto marker = MarkerOf(head.Bytes());
    const Outcome outcome = ToggleMarker(head.Bytes());
    // Nothing changes, so nothing is written: the archive keeps its date.
    if (outcome == Outcome::LeftAlone || outcome == Outcome::NoMarker) {
        if (const Error error = archive.Close()) return {.outcome = Outcome::NotRead, .marker = marker, .error = error};
        return {.outcome = outcome, .marker = marker, .now = marker};
    }

    if (const auto failed = WriteMarker(platform, archivePath, archive, head, read)) {
        const Failed why = RemovedOr(platform, archivePath, *failed);
        // Only the look at the path failed: the byte is in, and the close kept it.
        const bool in = why.outcome == Outcome::Unchecked;
        return {.outcome = why.outcome, .marker = marker, .now = in ? MarkerOf(head.Bytes()) : std::nullopt,
                .error = why.error};
    }
    return {.outcome = outcome, .marker = marker, .now = MarkerOf(head.Bytes())};
}

Result InspectMarker(const NativeChar* archivePath, Platform& platform) {
    File archive;
    Head head;
    ArchiveState read;
    if (const auto failed = ReadHead(platform, archivePath, Access::ReadOnly, archive, head, read))
        return {.outcome = failed->outcome, .error = failed->error};
    if (const Error error = archive.Close()) return {.outcome = Outcome::NotRead, .error = error};
    const auto marker = MarkerOf(head.Bytes());
    return {.outcome = marker ? Outcome::LeftAlone : Outcome::NoMarker, .marker = marker, .now = marker};
}

}  // namespace quorvane
