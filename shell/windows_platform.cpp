#include "windows_platform.h"

#include <algorithm>

bool WindowsPlatform::Open(const wchar_t* path, Access access) {
    // Others may read meanwhile and nobody may write: a host writing the archive at this moment
    // cannot hand the run a torn mix to write back, and one that holds it open for writing
    // keeps the run out. Opening for reading and writing creates the archive when absent and
    // never truncates it.
    const bool toggle = access == Access::ReadWrite;
    const HANDLE file = CreateFileW(path, toggle ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, toggle ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // OPEN_ALWAYS says so when the file was there already; otherwise it has just been made.
    if (toggle && GetLastError() != ERROR_ALREADY_EXISTS) created_ = true;
    file_.reset(file);
    // A pipe or a device behind the name has no size to go by.
    if (GetFileType(file) == FILE_TYPE_DISK) return true;
    file_.reset();
    return false;
}

bool WindowsPlatform::StateOf(ArchiveState& state) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file_.get(), &info)) return false;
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

bool WindowsPlatform::Read(unsigned char* bytes, std::int32_t length) {
    for (std::int32_t done = 0; done < length;) {
        DWORD got = 0;
        if (!ReadFile(file_.get(), bytes + done, static_cast<DWORD>(length - done), &got, nullptr) || got == 0)
            return false;
        done += static_cast<std::int32_t>(got);
    }
    return true;
}

bool WindowsPlatform::WriteAt(std::uint64_t offset, const unsigned char* bytes, std::int32_t length) {
    for (std::int32_t done = 0; done < length;) {
        const std::uint64_t at = offset + static_cast<std::uint64_t>(done);
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD put = 0;
        if (!WriteFile(file_.get(), bytes + done, static_cast<DWORD>(length - done), &put, &position) || put == 0)
            return false;
        done += static_cast<std::int32_t>(put);
    }
    return true;
}

// The whole rewrite: every byte from the first, whatever the handle's own position.
bool WindowsPlatform::Write(const unsigned char* bytes, std::int32_t length) { return WriteAt(0, bytes, length); }

bool WindowsPlatform::Close() { return CloseHandle(file_.release()) != 0; }

// Whole pages, zero-filled by the system, and no heap for a block of up to 2 GiB.
unsigned char* WindowsPlatform::Allocate(std::int32_t length) {
    return static_cast<unsigned char*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(std::max(length, std::int32_t{1})),
                                                    MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void WindowsPlatform::Free(unsigned char* bytes, std::int32_t) { VirtualFree(bytes, 0, MEM_RELEASE); }
