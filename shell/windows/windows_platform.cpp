#include "system_platform.h"

#include <windows.h>

#include <algorithm>

namespace quorvane {

namespace {
HANDLE Win32Handle(File::Handle file) { return reinterpret_cast<HANDLE>(file); }

// The file position a call starts at, for ReadFile and WriteFile.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// The most one ReadFile or WriteFile is asked for: 32-bit kernels and SMB shares refuse very
// large single calls (ERROR_NO_SYSTEM_RESOURCES), and the loops go on from where a call ended.
constexpr std::int32_t MostInOneCall = 64 << 20;
}  // namespace

namespace {

// Others may read meanwhile, and nobody may write. So a host writing the archive now cannot
// hand the run a torn mix to write back, and one that holds it open for writing keeps the run
// out. No opening truncates.
HANDLE OpenShared(const wchar_t* path, DWORD rights, DWORD disposition) {
    return CreateFileW(path, rights, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The opening of a handle that CreateFileW gave: a pipe or a device behind the name has no
// size to go by. A type that cannot be asked is the system's failure, and said as such.
Opening OnDisk(Platform& platform, HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return {.error = GetLastError()};
    File file(platform, reinterpret_cast<File::Handle>(handle));
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return {.error = GetLastError()};
    if (type != FILE_TYPE_DISK) return {.error = NotAFile};
    return {.file = std::move(file)};
}

}  // namespace

// A look reads as any other opening does: Quorvane.exe itself never looks again. Which file a
// name holds needs no right to read it.
Opening SystemPlatform::OpenPath(const wchar_t* path, Access access) {
    const DWORD rights = access == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE
                         : access == Access::Identity ? 0
                                                      : GENERIC_READ;
    return OnDisk(*this, OpenShared(path, rights, OPEN_EXISTING));
}

// Only a name that holds nothing at all gets the empty archive. A link to nothing is not made
// a file: CREATE_NEW refuses any name that exists.
Opening SystemPlatform::OpenOrCreatePath(const wchar_t* path, bool& created) {
    created = false;
    Opening opened = Open(path, Access::ReadWrite);
    if (opened.file || opened.error != ERROR_FILE_NOT_FOUND) return opened;
    const HANDLE handle = OpenShared(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    created = handle != INVALID_HANDLE_VALUE;
    return OnDisk(*this, handle);
}

Error SystemPlatform::StateOf(File::Handle file, ArchiveState& state) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(Win32Handle(file), &info)) return GetLastError();
    state.volume = info.dwVolumeSerialNumber;
    state.file = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    state.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    state.lastWrite =
        static_cast<std::int64_t>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime);
    state.lastWriteFraction = 0;
    return 0;
}

Error SystemPlatform::SizeByPath(const wchar_t* path, std::uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return GetLastError();
    size = std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    return 0;
}

// Each call says where it reads, so the handle's own position plays no part. A read that gives
// nothing before the buffer is full has met the end of an archive that shrank. That is a
// failure, not a loop.
Error SystemPlatform::Read(File::Handle file, unsigned char* bytes, std::int32_t length) {
    for (std::int32_t done = 0; done < length;) {
        OVERLAPPED position = At(static_cast<std::uint64_t>(done));
        DWORD got = 0;
        const auto asked = static_cast<DWORD>(std::min(length - done, MostInOneCall));
        if (!ReadFile(Win32Handle(file), bytes + done, asked, &got, &position)) {
            const DWORD error = GetLastError();
            return error == ERROR_HANDLE_EOF ? EndedEarly : error;
        }
        if (got == 0) return EndedEarly;
        done += static_cast<std::int32_t>(got);
    }
    return 0;
}

Error SystemPlatform::WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* bytes,
                               std::int32_t length) {
    for (std::int32_t done = 0; done < length;) {
        OVERLAPPED position = At(offset + static_cast<std::uint64_t>(done));
        DWORD put = 0;
        const auto asked = static_cast<DWORD>(std::min(length - done, MostInOneCall));
        if (!WriteFile(Win32Handle(file), bytes + done, asked, &put, &position))
            return GetLastError();
        if (put == 0) return ERROR_WRITE_FAULT;
        done += static_cast<std::int32_t>(put);
    }
    return 0;
}

Error SystemPlatform::Close(File::Handle file) { return CloseHandle(Win32Handle(file)) ? 0 : GetLastError(); }

// Whole pages, zero-filled by the system, and no heap for a block of up to 2 GiB. Each page is
// touched once here, by writing its first byte. Without this, Wine takes two page faults for
// every page on its way into the read, which made a large rewrite about a third slower.
// Windows takes one fault a page either way.
unsigned char* SystemMemory::AllocateZeroed(std::int32_t length) {
    const auto size = static_cast<SIZE_T>(std::max(length, std::int32_t{1}));
    auto* const bytes = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!bytes) return nullptr;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    for (SIZE_T page = 0; page < size; page += system.dwPageSize) static_cast<volatile unsigned char*>(bytes)[page] = 0;
    return bytes;
}

void SystemMemory::Free(unsigned char* bytes, std::int32_t) { VirtualFree(bytes, 0, MEM_RELEASE); }

}  // namespace quorvane
