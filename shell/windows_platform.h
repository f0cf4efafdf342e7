// The run's file access and memory on Windows: Win32 handles and pages.
#pragma once

#include <windows.h>

#include "marker_toggle.h"

namespace quorvane {

class WindowsPlatform : public Platform {
public:
    Opening OpenPath(const wchar_t* path, Access access) override;
    Error SizeByPath(const wchar_t* path, std::uint64_t& size) override;
    unsigned char* Allocate(std::int32_t length) override;
    void Free(unsigned char* bytes, std::int32_t length) override;

protected:
    Error StateOf(File::Handle file, ArchiveState& state) override;
    Error Read(File::Handle file, unsigned char* bytes, std::int32_t length) override;
    Error WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* bytes, std::int32_t length) override;
    Error Close(File::Handle file) override;
};

}  // namespace quorvane
