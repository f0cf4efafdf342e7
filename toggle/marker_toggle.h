// What both toggle runs share with the platforms in shell/: the marker's facts, the archive's
// name and the file access. Each run's own contract is in its header: whole_rewrite.h
// (Quorvane.exe's) and in_place.h (the Linux port's). Nothing here allocates behind the
// caller's back or throws: the tools' code is built without exceptions.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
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

// Why an operation failed: 0 where it did not, else the system's own error number (errno, or
// GetLastError()'s value), or one of the reasons below where the system has none. Those have
// bit 29 set, which Windows keeps for programs' own codes and which no errno reaches.
using Error = std::uint32_t;
inline constexpr Error OwnReason = 1u << 29;
inline constexpr Error Locked = OwnReason | 1;        // another program holds the archive locked
inline constexpr Error NotAFile = OwnReason | 2;      // a FIFO, a device or another kind of non-file
inline constexpr Error EndedEarly = OwnReason | 3;    // the archive ended before its size
inline constexpr Error LinkToNothing = OwnReason | 4;  // the name is a symbolic link to nothing
inline constexpr Error NoFolder = OwnReason | 5;      // the folder that should hold the archive is missing
inline constexpr Error NotOpen = OwnReason | 6;       // a file that is closed, or was never opened
inline constexpr Error Absent = OwnReason | 7;        // nothing at all by that name

// How the archive is opened.
enum class Access {
    ReadWrite,  // to toggle it, only where it exists
    ReadOnly,   // only to look at it
    // Only to look at it again after a write, as the drive holds it: what the system's cache
    // still holds of the write is not taken for what the drive kept.
    ReadAfresh,
    // Only to tell which file the name holds now: nothing of it is read or written.
    Identity,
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
// moved from refuses every operation with NotOpen.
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

    // Its identity, size and last write, asked of the open file itself, now. Each operation's
    // error is to be looked at: the compiler warns of one dropped.
    [[nodiscard]] Error StateOf(ArchiveState& state) const;
    // Reads exactly length bytes from its first byte; a shortfall is EndedEarly.
    [[nodiscard]] Error Read(unsigned char* bytes, std::int32_t length) const;
    // Writes exactly length bytes at offset, and nothing before or after them.
    [[nodiscard]] Error WriteAt(std::uint64_t offset, const unsigned char* bytes, std::int32_t length) const;
    // The system's close; an error where it reports something lost.
    [[nodiscard]] Error Close();

private:
    void Drop();

    Platform* platform_ = nullptr;
    Handle handle_ = None;
};

// What an opening gave: the file, or why there is none.
struct [[nodiscard]] Opening {
    File file{};
    Error error = 0;
};

// The file system, as the runs need it. Every operation returns why it failed, and keeps
// nothing of it.
class Platform {
public:
    // Opens the archive as raw bytes, never truncating it; no file where it fails. Only a
    // regular file is opened: anything else behind the name is NotAFile, and on Linux it is
    // told so without being opened. Where the system enforces it (on Windows), others may read
    // it while it is open and nobody else may write it, and an archive that another program is
    // writing fails to open.
    [[nodiscard]] Opening Open(const NativeChar* path, Access access) { return OpenPath(path, access); }
    // The archive's size in bytes, asked of the file system by path, not through an open file.
    [[nodiscard]] Error SizeOf(const NativeChar* path, std::uint64_t& size) { return SizeByPath(path, size); }

protected:
    ~Platform() = default;

    // What Open and SizeOf do, for each platform to give. The public operations are not
    // virtual, so that a caller that drops their result is warned (GCC warns of none dropped
    // from a virtual call).
    virtual Opening OpenPath(const NativeChar* path, Access access) = 0;
    virtual Error SizeByPath(const NativeChar* path, std::uint64_t& size) = 0;

    // What a File asks of the platform that opened it. Each does what the File's operation of
    // the same name says.
    friend class File;
    virtual Error StateOf(File::Handle file, ArchiveState& state) = 0;
    virtual Error Read(File::Handle file, unsigned char* bytes, std::int32_t length) = 0;
    virtual Error WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* bytes, std::int32_t length) = 0;
    virtual Error Close(File::Handle file) = 0;
};

inline File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Drop();
        platform_ = other.platform_;
        handle_ = std::exchange(other.handle_, None);
    }
    return *this;
}

inline Error File::StateOf(ArchiveState& state) const { return *this ? platform_->StateOf(handle_, state) : NotOpen; }

inline Error File::Read(unsigned char* bytes, std::int32_t length) const {
    return *this ? platform_->Read(handle_, bytes, length) : NotOpen;
}

inline Error File::WriteAt(std::uint64_t offset, const unsigned char* bytes, std::int32_t length) const {
    return *this ? platform_->WriteAt(handle_, offset, bytes, length) : NotOpen;
}

inline Error File::Close() { return *this ? platform_->Close(std::exchange(handle_, None)) : NotOpen; }

// An opening given up without a close asked for: what the close says is dropped on purpose.
inline void File::Drop() {
    if (*this) static_cast<void>(platform_->Close(std::exchange(handle_, None)));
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

// Text from the C heap, freed with it.
struct FreeMemory {
    void operator()(void* memory) const { std::free(memory); }
};
using Text = std::unique_ptr<NativeChar[], FreeMemory>;

// The folder text followed by ArchiveSuffix, nothing inserted, trimmed or normalised; null when
// the memory cannot be had.
[[nodiscard]] Text ArchivePath(const NativeChar* appFolder);

}  // namespace quorvane
