// The run's file access and memory on Linux: POSIX descriptors and the C heap.
#pragma once

#include "marker_toggle.h"

class PosixPlatform : public Platform {
public:
    PosixPlatform() = default;
    PosixPlatform(const PosixPlatform&) = delete;
    PosixPlatform& operator=(const PosixPlatform&) = delete;
    ~PosixPlatform();

    bool Open(const char* path, Access access) override;
    bool StateOf(ArchiveState& state) override;
    bool SizeOf(const char* path, std::uint64_t& size) override;
    bool Read(unsigned char* bytes, std::int32_t length) override;
    bool Write(const unsigned char* bytes, std::int32_t length) override;
    bool WriteAt(std::uint64_t offset, const unsigned char* bytes, std::int32_t length) override;
    bool Close() override;
    unsigned char* Allocate(std::int32_t length) override;
    void Free(unsigned char* bytes, std::int32_t length) override;

    // Why the last operation that failed did, in the system's words.
    const char* Reason() const;
    // Whether that was an archive that does not exist.
    bool Absent() const;

private:
    bool Fail(int error, const char* reason = nullptr);

    int file_ = -1;
    int error_ = 0;
    const char* reason_ = nullptr;
};
