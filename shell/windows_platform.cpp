#include "windows_platform.h"

#include <algorithm>

namespace quorvane {

namespace {
HANDLE Win32Handle(File::Handle file) { return reinterpret_cast<HANDLE>(file); }
}  // namespace

File WindowsPlatform::Open(const wchar_t* path, Access access) {
    // Others may read meanwhile, and nobody may write. So a host writing the archive now cannot
    // hand the run a torn mix to write back, and one that holds it open for writing keeps the
    // run out. No opening truncates.
    const DWORD rights = access == Access::ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    HANDLE handle = CreateFileW(path, rights, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name that holds nothing at all gets the empty archive. A link to nothing is not
    // made a file: CREATE_NEW refuses any name that exists.
    if (handle == INVALID_HANDLE_VALUE && access == Access::Create && GetLastError() == ERROR_FILE_NOT_FOUND) {
        handle = CreateFileW(path, rights, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) created_ = true;
    }
    if (handle == INVALID_HANDLE_VALUE) return {};
    File file(*this, reinterpret_cast<File::Handle>(handle));
    // A pipe or a device behind the name has no size to go by.
    if (GetFileType(handle) != FILE_TYPE_DISK) file = File();
    return file;
}

bool WindowsPlatform::StateOf(File::Handle file, ArchiveState& state) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(Win32Handle(file), &info)) return false;
    state.volume = info.dwVolumeSerialNumber;
    state.file = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    state.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    state.lastWrite =
        static_cast<std::int64_t>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime);
    state.lastWriteFraction = 0;
    return true;
}

bool WindowsPlatform::SizeOf(const wchar_t* path, std::uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
    size = std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    return true;
}

// A read that gives nothing before the buffer is full has met the end of an archive that
// shrank. That is a failure, not a loop.
bool WindowsPlatform::Read(File::Handle file, unsigned char* bytes, std::int32_t length) {
    for (std::int32_t done = 0; done < length;) {
        DWORD got = 0;
        if (!ReadFile(Win32Handle(file), bytes + done, static_cast<DWORD>(length - done), &got, nullptr) || got == 0)
            return false;
        done += static_cast<std::int32_t>(got);
    }
    return true;
}

bool WindowsPlatform::WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* bytes,
                              std::int32_t length) {
    for (std::int32_t done = 0; done < length;) {
        const std::uint64_t at = offset + static_cast<std::uint64_t>(done);
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD put = 0;
        if (!WriteFile(Win32Handle(file), bytes + done, static_cast<DWORD>(length - done), &put, &position) || put == 0)
            return false;
        done += static_cast<std::int32_t>(put);
    }
    return true;
}

bool WindowsPlatform::Close(File::Handle file) { return CloseHandle(Win32Handle(file)) != 0; }

// Whole pages, zero-filled by the system, and no heap for a block of up to 2 GiB.
unsigned char* WindowsPlatform::Allocate(std::int32_t length) {
    return static_cast<unsigned char*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(std::max(length, std::int32_t{1})),
                                                    MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void WindowsPlatform::Free(unsigned char* bytes, std::int32_t) { VirtualFree(bytes, 0, MEM_RELEASE); }

}  // namespace quorvane
