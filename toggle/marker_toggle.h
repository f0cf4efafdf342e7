// The contract between the marker toggle and the platform entries in shell/. Nothing here
// allocates behind the caller's back or throws: the Windows tool is built without exceptions.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

// Paths and texts in the platform's own characters: UTF-16 on Windows, bytes elsewhere.
#ifdef _WIN32
using NativeChar = wchar_t;
#define QUORVANE_NATIVE(text) L##text
#else
using NativeChar = char;
#define QUORVANE_NATIVE(text) text
#endif

namespace quorvane {

// ---- What the platform provides ---------------------------------------------------------

// Shows one text to the user and returns once it has been dismissed.
using Notice = void (*)(const NativeChar* text);

// How the archive is opened.
enum class Access {
    Create,     // to toggle it, made empty on Windows where there is none (the whole rewrite's first opening)
    ReadWrite,  // to toggle it, only where it exists
    ReadOnly,   // only to look at it
};

// The archive's identity (device and inode on Linux, volume serial and file index on
// Windows), its size and its last write. The last write is kept in the system's own units:
// seconds and nanoseconds on Linux, 100 ns ticks on Windows. The two parts are kept apart so
// that no date overflows.
struct ArchiveState {
    std::uint64_t volume = 0, file = 0, size = 0;
    std::int64_t lastWrite = 0, lastWriteFraction = 0;
    friend bool operator==(const ArchiveState&, const ArchiveState&) = default;
};

class Platform;

// One opening of the archive, owned. Close ends it and says whether the system kept what was
// written. An opening dropped unclosed is closed without a word. A file that is closed or
// moved from refuses every operation.
class File {
public:
    // The platform's own handle: a descriptor, or a HANDLE's value. -1 is none on both, as it
    // is INVALID_HANDLE_VALUE.
    using Handle = std::intptr_t;
    static constexpr Handle None = -1;

    File() = default;
    File(Platform& platform, Handle handle) : platform_(&platform), handle_(handle) {}
    File(File&& other) noexcept : platform_(other.platform_), handle_(std::exchange(other.handle_, None)) {}
    File& operator=(File&& other) noexcept;
    ~File() { Drop(); }

    explicit operator bool() const { return handle_ != None; }

    // Its identity, size and last write, asked of the open file itself, now.
    bool StateOf(ArchiveState& state) const;
    // Reads exactly length bytes from its first byte; a shortfall is a failure.
    bool Read(unsigned char* bytes, std::int32_t length) const;
    // Writes exactly length bytes at offset, and nothing before or after them.
    bool WriteAt(std::uint64_t offset, const unsigned char* bytes, std::int32_t length) const;
    // The system's close; false when it reports something lost.
    bool Close();

private:
    void Drop();

    Platform* platform_ = nullptr;
    Handle handle_ = None;
};

// The file system and memory, as the run needs them. Every operation says whether it
// succeeded; a platform keeps the reason for its own caller.
class Platform {
public:
    // Opens the archive as raw bytes, never truncating it; no file where it fails. Where the
    // system enforces it (on Windows), others may read it while it is open and nobody else may
    // write it, and an archive that another program is writing fails to open.
    virtual File Open(const NativeChar* path, Access access) = 0;
    // The archive's size in bytes, asked of the file system by path, not through an open file.
    virtual bool SizeOf(const NativeChar* path, std::uint64_t& size) = 0;
    // length zero bytes; null when the memory cannot be had.
    virtual unsigned char* Allocate(std::int32_t length) = 0;
    virtual void Free(unsigned char* bytes, std::int32_t length) = 0;

protected:
    ~Platform() = default;

    // What a File asks of the platform that opened it. Each does what the File's operation of
    // the same name says.
    friend class File;
    virtual bool StateOf(File::Handle file, ArchiveState& state) = 0;
    virtual bool Read(File::Handle file, unsigned char* bytes, std::int32_t length) = 0;
    virtual bool WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* bytes, std::int32_t length) = 0;
    virtual bool Close(File::Handle file) = 0;
};

inline File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Drop();
        platform_ = other.platform_;
        handle_ = std::exchange(other.handle_, None);
    }
    return *this;
}

inline bool File::StateOf(ArchiveState& state) const { return *this && platform_->StateOf(handle_, state); }

inline bool File::Read(unsigned char* bytes, std::int32_t length) const {
    return *this && platform_->Read(handle_, bytes, length);
}

inline bool File::WriteAt(std::uint64_t offset, const unsigned char* bytes, std::int32_t length) const {
    return *this && platform_->WriteAt(handle_, offset, bytes, length);
}

inline bool File::Close() { return *this && platform_->Close(std::exchange(handle_, None)); }

inline void File::Drop() {
    if (*this) platform_->Close(std::exchange(handle_, None));
}

// ---- What the toggle provides -----------------------------------------------------------

// The archive's name, joined to the application folder by plain concatenation: a folder that
// ends in a separator (a drive root) gets the suffix's as well.
#ifdef _WIN32
inline constexpr NativeChar ArchiveSuffix[] = L"\\preload.big";
#else
inline constexpr NativeChar ArchiveSuffix[] = "/preload.big";
#endif

inline constexpr std::int32_t MarkerOffset = 700;
inline constexpr unsigned char MarkerUninstalled = 0x64;
inline constexpr unsigned char MarkerInstalled = 0x00;
inline constexpr NativeChar NoticeUninstalled[] = QUORVANE_NATIVE("Popups uninstalled");

// What a run did. The first four mean the run went through. The whole rewrite then wrote the
// archive back, changed or not; the toggle in place wrote only a marker that changed.
enum class Outcome {
    Uninstalled,  // 0x00 became 0x64, and the notice was shown
    Restored,     // 0x64 became 0x00
    LeftAlone,    // another value
    NoMarker,     // 700 bytes or fewer
    NotOpened,    // the archive could not be opened: nothing was read or written
    NotSized,     // its size could not be had
    TooLarge,     // 2 GiB or more, for the whole rewrite
    NoMemory,     // no buffer for it
    NotRead,      // it could not be read and closed
    NotWritten,   // it could not be written and closed: nothing was told
    Changed,      // another program changed or replaced it meanwhile: it was left as it is now
    Resized,      // in place: another program cut or grew it while the byte went into it
    Unchecked,    // in place: the byte went in, but whether the path still names it is unknown
};

// Whether the run went through: the marker toggled, or left as it was. Every other outcome is
// a failure, which each tool reports in its own way.
constexpr bool WentThrough(Outcome outcome) {
    return outcome == Outcome::Uninstalled || outcome == Outcome::Restored || outcome == Outcome::LeftAlone ||
           outcome == Outcome::NoMarker;
}

struct Result {
    Outcome outcome;
    std::optional<std::uint8_t> marker;  // the marker byte as read; none if there was none to read
};

// Text from the C heap, freed with it.
struct FreeMemory {
    void operator()(void* memory) const { std::free(memory); }
};
using Text = std::unique_ptr<NativeChar[], FreeMemory>;

// Toggles the marker byte of appFolder's archive once and writes the archive back at its own
// length, every byte as it was but the marker, into the very archive that was read, unchanged
// since. The notice is shown only once 0x64 has been written back in full and the archive
// closed; a step that fails ends the run untold.
Result RunMarkerToggle(const NativeChar* appFolder, Notice showNotice, Platform& platform);

// Toggles the marker byte of appFolder's archive in place, at any length: reads it up to the
// marker byte and, only when the marker changes, writes that one byte, into the very archive
// that was read, unchanged since. The notice is shown only once the archive has kept its size
// across the write, is still the one at the path, and has been closed; a step that fails ends
// the run untold. Nothing is written, and the archive's date stays, where the marker is left
// as it is.
Result RunMarkerToggleInPlace(const NativeChar* appFolder, Notice showNotice, Platform& platform);

// Reads appFolder's archive up to its marker byte, opened for reading only, and changes
// nothing: the outcome is LeftAlone or NoMarker once read, with the marker byte as it stands.
Result InspectMarker(const NativeChar* appFolder, Platform& platform);

}  // namespace quorvane
