// The runs' file access on the system the tool is built for, declared once and given by one
// source file each: posix_platform.cpp (POSIX descriptors, for the port's toggle in place) and
// windows_platform.cpp (Win32 handles, for Quorvane.exe's whole rewrite, with the opening that
// makes the archive and the memory for its buffer).
#pragma once

#include "marker_toggle.h"

#ifdef _WIN32
#include "whole_rewrite.h"
#endif

namespace quorvane {

#ifdef _WIN32
class SystemPlatform : public Platform, public Creating {
protected:
    Opening OpenOrCreatePath(const NativeChar* path, bool& created) override;
#else
class SystemPlatform : public Platform {
protected:
#endif
    Opening OpenPath(const NativeChar* path, Access access) override;
    Error SizeByPath(const NativeChar* path, std::uint64_t& size) override;
    Error StateOf(File::Handle file, ArchiveState& state) override;
    Error Read(File::Handle file, unsigned char* bytes, std::int32_t length) override;
    Error WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* bytes, std::int32_t length) override;
    Error Close(File::Handle file) override;
};

#ifdef _WIN32
// The whole rewrite's buffer: whole pages from the system.
class SystemMemory : public Memory {
public:
    void Free(unsigned char* bytes, std::int32_t length) override;

protected:
    unsigned char* AllocateZeroed(std::int32_t length) override;
};
#endif

}  // namespace quorvane
