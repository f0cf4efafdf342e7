// The run's file access and memory on Linux: POSIX descriptors and the C heap.
#pragma once

#include "marker_toggle.h"

namespace quorvane {

class PosixPlatform : public Platform {
public:
    File Open(const char* path, Access access) override;
    bool SizeOf(const char* path, std::uint64_t& size) override;
    unsigned char* Allocate(std::int32_t length) override;
    void Free(unsigned char* bytes, std::int32_t length) override;

    // Why the last operation that failed did, in the system's words.
    const char* Reason() const;
    // Whether that was an archive that does not exist.
    bool Absent() const;

protected:
    bool StateOf(File::Handle file, ArchiveState& state) override;
    bool Read(File::Handle file, unsigned char* bytes, std::int32_t length) override;
    bool WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* bytes, std::int32_t length) override;
    bool Close(File::Handle file) override;

private:
    bool Fail(int error, const char* reason = nullptr);

    int error_ = 0;
    const char* reason_ = nullptr;
};

}  // namespace quorvane
