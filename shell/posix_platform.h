// The run's file access and memory on Linux: POSIX descriptors and the C heap.
#pragma once

#include "marker_toggle.h"

namespace quorvane {

class PosixPlatform : public Platform {
public:
    Opening OpenPath(const char* path, Access access) override;
    Error SizeByPath(const char* path, std::uint64_t& size) override;
    unsigned char* Allocate(std::int32_t length) override;
    void Free(unsigned char* bytes, std::int32_t length) override;

protected:
    Error StateOf(File::Handle file, ArchiveState& state) override;
    Error Read(File::Handle file, unsigned char* bytes, std::int32_t length) override;
    Error WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* bytes, std::int32_t length) override;
    Error Close(File::Handle file) override;
};

}  // namespace quorvane
