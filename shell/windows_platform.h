// The run's file access and memory on Windows: Win32 handles and pages.
#pragma once

#include <windows.h>

#include <memory>

#include "marker_toggle.h"

class WindowsPlatform : public Platform {
public:
    bool Open(const wchar_t* path, Access access) override;
    bool StateOf(ArchiveState& state) override;
    bool SizeOf(const wchar_t* path, std::uint64_t& size) override;
    bool Read(unsigned char* bytes, std::int32_t length) override;
    bool Write(const unsigned char* bytes, std::int32_t length) override;
    bool WriteAt(std::uint64_t offset, const unsigned char* bytes, std::int32_t length) override;
    bool Close() override;
    unsigned char* Allocate(std::int32_t length) override;
    void Free(unsigned char* bytes, std::int32_t length) override;

    // Whether an opening found no archive and made the empty one.
    bool Created() const { return created_; }

private:
    struct CloseFile {
        void operator()(HANDLE file) const { CloseHandle(file); }
    };
    // Null while no archive is open (CreateFileW's own failure value is INVALID_HANDLE_VALUE).
    std::unique_ptr<void, CloseFile> file_;
    bool created_ = false;
};
