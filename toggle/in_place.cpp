// The Linux port's run, and its look: the archive read up to the marker byte, and that one
// byte written in place.
#include "in_place.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "archive_steps.h"

namespace quorvane {

namespace {

using namespace steps;
using Outcome = InPlaceOutcome;
using Failure = Failed<Outcome>;

// The archive's first bytes, up to and including the marker byte: all that a toggle in place
// or a look needs, whatever the archive's length.
struct Head {
    unsigned char bytes[MarkerOffset + 1] = {};
    std::int32_t length = 0;
    std::span<unsigned char> Bytes() { return {bytes, static_cast<std::size_t>(length)}; }
    friend bool operator==(const Head& one, const Head& other) {
        return one.length == other.length &&
               std::memcmp(one.bytes, other.bytes, static_cast<std::size_t>(one.length)) == 0;
    }
};

// Whether an opening found nothing at the path: no file, a link to nothing, or no folder.
bool Missing(Error error) { return error == Absent || error == LinkToNothing || error == NoFolder; }

// Reads the head of the archive opened, at the length that was read of it.
std::optional<Failure> ReadInto(const File& archive, const ArchiveState& read, Head& head) {
    head.length = static_cast<std::int32_t>(std::min(read.size, std::uint64_t{sizeof head.bytes}));
    if (const Error error = archive.Read(head.bytes, head.length)) return Failure{Outcome::NotRead, error};
    return std::nullopt;
}

// Opens the archive as access says, checks it and reads its head, leaving it open.
std::optional<Failure> ReadHead(Platform& platform, const NativeChar* path, Access access, File& archive, Head& head,
                                ArchiveState& read) {
    Opening opened = platform.Open(path, access);
    if (const auto failed = Checked<Outcome>(platform, path, opened, read)) return failed;
    archive = std::move(opened.file);
    return ReadInto(archive, read, head);
}

// Reads the head as ReadHead does, opened for reading only, and closes it.
std::optional<Failure> Look(Platform& platform, const NativeChar* path, Access access, Head& head,
                            ArchiveState& read) {
    File archive;
    if (const auto failed = ReadHead(platform, path, access, archive, head, read)) return failed;
    if (const Error error = archive.Close()) return Failure{Outcome::NotRead, error};
    return std::nullopt;
}

// Opens the archive for writing, and finds it the one that was read, unchanged since: the same
// file, size and date, and the same first bytes. Those are read again under the lock that the
// opening takes on the marker byte: another port's toggle between the read and this opening,
// within one tick of the file system's clock, leaves the date as it was, not the byte.
std::optional<Failure> OpenUnchanged(Platform& platform, const NativeChar* path, const Head& head,
                                     const ArchiveState& read, File& archive) {
    Opening opened = platform.Open(path, Access::ReadWrite);
    archive = std::move(opened.file);
    if (!archive) return Failure{opened.error == Absent ? Outcome::Removed : Outcome::NotOpened, opened.error};
    ArchiveState current;
    if (const Error error = archive.StateOf(current)) return Failure{Outcome::NotWritten, error};
    if (current != read) return Failure{Outcome::Changed};
    Head again;
    if (const auto failed = ReadInto(archive, read, again)) return failed;
    if (again != head) return Failure{Outcome::Changed};
    return std::nullopt;
}

// After the byte went in: the archive still has the size that was read, and the path still
// names it. Asked while the written file is still open. exFAT and FAT have no inode numbers of
// their own, and Linux makes one up each time it meets a file; it keeps the number only while
// the file is held. The outcome, where a check fails or cannot be made.
std::optional<Failure> CheckWritten(Platform& platform, const NativeChar* path, const File& written,
                                    const ArchiveState& read) {
    ArchiveState state;
    if (const Error error = written.StateOf(state)) return Failure{Outcome::Unchecked, error};
    // Another program cut or grew the archive between the look and the write.
    if (state.size != read.size) return Failure{Outcome::Resized};
    const Opening there = platform.Open(path, Access::Identity);
    ArchiveState named;
    if (!there.file && there.error == Absent) return Failure{Outcome::Removed};
    if (!there.file) return Failure{Outcome::Unchecked, there.error};
    if (const Error error = there.file.StateOf(named)) return Failure{Outcome::Unchecked, error};
    // A newer archive renamed over the name: the byte went into a file that is no longer there.
    if (named.volume != read.volume || named.file != read.file) return Failure{Outcome::Changed};
    return std::nullopt;
}

// Where a write may or may not have kept the byte, or the archive was cut, grown or replaced
// after it: what the archive at the path holds, looked at again as the drive holds it.
InPlaceResult LookedAgain(Platform& platform, const NativeChar* path, const Failure& failed,
                          std::optional<std::uint8_t> marker, std::uint8_t toggled) {
    InPlaceResult result{.outcome = failed.outcome, .marker = marker, .lookedAgain = true, .error = failed.error};
    Head head;
    ArchiveState read;
    if (const auto unread = Look(platform, path, Access::ReadAfresh, head, read)) {
        // Gone from its path: another program removed it, whatever reached the file that was there.
        if (unread->outcome == Outcome::NotOpened && unread->error == Absent)
            return {.outcome = Outcome::Removed, .marker = marker, .held = Held::NoArchive};
        result.held = Held::Unknown;
        result.unknownWhy = unread->error;
        return result;
    }
    result.now = MarkerOf(head.Bytes());
    result.held = result.now == toggled ? Held::Toggled : result.now == marker ? Held::AsItWas : Held::Other;
    return result;
}

}  // namespace

InPlaceResult RunMarkerToggleInPlace(const NativeChar* archivePath, Platform& platform) {
    File reading;
    Head head;
    ArchiveState read;
    if (const auto failed = ReadHead(platform, archivePath, Access::ReadOnly, reading, head, read))
        return {.outcome = failed->outcome, .held = Missing(failed->error) ? Held::NoArchive : Held::AsItWas,
                .error = failed->error};
    const Head original = head;
    const auto marker = MarkerOf(head.Bytes());
    const Outcome outcome = ToggleMarker<Outcome>(head.Bytes());
    // Nothing changes, so nothing is opened for writing: the archive keeps its date.
    if (outcome == Outcome::LeftAlone || outcome == Outcome::NoMarker) {
        if (const Error error = reading.Close()) return {.outcome = Outcome::NotRead, .marker = marker, .error = error};
        return {.outcome = outcome, .marker = marker, .now = marker};
    }

    // Nothing is written where the archive is not the one read: it holds what it held. The
    // reading holds the archive until the writing does: a file system that numbers its files
    // anew each time it meets one (exFAT, FAT) keeps the number of a file that is held.
    File archive;
    if (const auto failed = OpenUnchanged(platform, archivePath, original, read, archive))
        return {.outcome = failed->outcome, .marker = marker,
                .held = failed->outcome == Outcome::Removed ? Held::NoArchive : Held::AsItWas,
                .now = marker, .error = failed->error};
    if (const Error error = reading.Close())
        return {.outcome = Outcome::NotRead, .marker = marker, .now = marker, .error = error};

    const auto toggled = MarkerOf(head.Bytes());
    if (const Error error = archive.WriteAt(MarkerOffset, &head.bytes[MarkerOffset], 1))
        return LookedAgain(platform, archivePath, {Outcome::NotWritten, error}, marker, *toggled);
    const auto unsure = CheckWritten(platform, archivePath, archive, read);
    // The close says whether the byte reached the file system, so it counts before the checks.
    if (const Error error = archive.Close())
        return LookedAgain(platform, archivePath, {Outcome::NotWritten, error}, marker, *toggled);
    // Only the look at the path failed: the byte is in, and the close kept it.
    if (unsure && unsure->outcome == Outcome::Unchecked)
        return {.outcome = Outcome::Unchecked, .marker = marker, .held = Held::Toggled, .now = toggled,
                .error = unsure->error};
    if (unsure) return LookedAgain(platform, archivePath, *unsure, marker, *toggled);
    return {.outcome = outcome, .marker = marker, .held = Held::Toggled, .now = toggled};
}

InPlaceResult InspectMarker(const NativeChar* archivePath, Platform& platform) {
    Head head;
    ArchiveState read;
    if (const auto failed = Look(platform, archivePath, Access::ReadOnly, head, read))
        return {.outcome = failed->outcome, .held = Missing(failed->error) ? Held::NoArchive : Held::AsItWas,
                .error = failed->error};
    const auto marker = MarkerOf(head.Bytes());
    return {.outcome = marker ? Outcome::LeftAlone : Outcome::NoMarker, .marker = marker, .now = marker};
}

}  // namespace quorvane
