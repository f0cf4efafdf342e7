// The Windows tool's run: the whole archive read into memory and written back at its length.
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "archive_steps.h"
#include "whole_rewrite.h"

namespace quorvane {

namespace {

using namespace steps;
using Outcome = RewriteOutcome;
using Failure = Failed<Outcome>;

// The archive buffer, from the run's memory; its length goes with it.
struct FreeBuffer {
    Memory* memory = nullptr;
    std::int32_t length = 0;
    void operator()(unsigned char* bytes) const { memory->Free(bytes, length); }
};
using Buffer = std::unique_ptr<unsigned char[], FreeBuffer>;

std::span<unsigned char> BytesOf(const Buffer& buffer) {
    return {buffer.get(), static_cast<std::size_t>(buffer.get_deleter().length)};
}

// The longest archive that the whole rewrite takes.
constexpr std::int32_t Whole = std::numeric_limits<std::int32_t>::max();

// Steps 1 to 4: opens, sizes, reads and closes, and remembers which archive that was. Nothing
// is decided on or written from a buffer that is not the whole of one archive.
std::optional<Failure> ReadArchive(Platform& platform, Creating& creating, Memory& memory, const NativeChar* path,
                                   Buffer& buffer, ArchiveState& read, bool& created) {
    Opening opened = creating.OpenOrCreate(path, created);
    if (const auto failed = Checked<Outcome>(platform, path, opened, read)) return failed;
    if (read.size > static_cast<std::uint64_t>(Whole)) return Failure{Outcome::TooLarge};
    const auto length = static_cast<std::int32_t>(read.size);
    buffer = Buffer(memory.Allocate(length), {&memory, length});
    if (!buffer) return Failure{Outcome::NoMemory};
    if (const Error error = opened.file.Read(buffer.get(), length)) return Failure{Outcome::NotRead, error};
    if (const Error error = opened.file.Close()) return Failure{Outcome::NotRead, error};
    return std::nullopt;
}

// Steps 6 to 8: every byte goes back, changed or not, at the length that was read; the second
// opening does not truncate, so the archive keeps its length. It opens only an archive that is
// there: one deleted meanwhile stays deleted.
std::optional<Failure> WriteBack(Platform& platform, const NativeChar* path, const Buffer& buffer,
                                 const ArchiveState& read) {
    Opening opened = platform.Open(path, Access::ReadWrite);
    if (!opened.file) return Failure{Outcome::NotWritten, opened.error};
    // The bytes go only into the archive that was read, as it was read. A newer one renamed
    // over it, or this one written meanwhile, is left alone. On Windows the opening keeps
    // everyone else from writing, renaming or deleting it until the close. On Linux nothing
    // keeps them out, and the check narrows the gap to the write.
    ArchiveState current;
    if (const Error error = opened.file.StateOf(current)) return Failure{Outcome::NotWritten, error};
    if (current != read) return Failure{Outcome::Changed};
    if (const Error error = opened.file.WriteAt(0, buffer.get(), buffer.get_deleter().length))
        return Failure{Outcome::NotWritten, error};
    if (const Error error = opened.file.Close()) return Failure{Outcome::NotWritten, error};
    return std::nullopt;
}

}  // namespace

RewriteResult RunMarkerToggle(const NativeChar* appFolder, Platform& platform, Creating& creating, Memory& memory) {
    const Text path = ArchivePath(appFolder);
    if (!path) return {.outcome = Outcome::NoMemory};

    Buffer buffer;
    ArchiveState read;
    bool created = false;
    if (const auto failed = ReadArchive(platform, creating, memory, path.get(), buffer, read, created))
        return {.outcome = failed->outcome, .error = failed->error};

    const auto marker = MarkerOf(BytesOf(buffer));
    const Outcome outcome = ToggleMarker<Outcome>(BytesOf(buffer));
    if (const auto failed = WriteBack(platform, path.get(), buffer, read))
        return {.outcome = failed->outcome, .marker = marker, .error = failed->error};
    // The buffer goes with the return, before the entry shows anything. The empty archive that
    // the first opening made has no marker: the outcome says it was made. One found empty is
    // that sign too, left by an earlier start, and told the same way.
    const Outcome told = created ? Outcome::Created : read.size == 0 ? Outcome::Empty : outcome;
    return {.outcome = told, .marker = marker, .now = MarkerOf(BytesOf(buffer))};
}

}  // namespace quorvane
