// The run's file access and memory on Windows: Win32 handles and pages.
#pragma once

#include <windows.h>

#include "marker_toggle.h"

namespace quorvane {

class WindowsPlatform : public Platform {
public:
    File Open(const wchar_t* path, Access access) override;
    bool SizeOf(const wchar_t* path, std::uint64_t& size) override;
    unsigned char* Allocate(std::int32_t length) override;
    void Free(unsigned char* bytes, std::int32_t length) override;

    // Whether an opening found no archive and made the empty one.
    bool Created() const { return created_; }

protected:
    bool StateOf(File::Handle file, ArchiveState& state) override;
    bool Read(File::Handle file, unsigned char* bytes, std::int32_t length) override;
    bool WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* bytes, std::int32_t length) override;
    bool Close(File::Handle file) override;

private:
    bool created_ = false;
};

}  // namespace quorvane
