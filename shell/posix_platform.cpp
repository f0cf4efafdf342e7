#include "posix_platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

PosixPlatform::~PosixPlatform() {
    if (file_ >= 0) close(file_);
}

bool PosixPlatform::Fail(int error, const char* reason) {
    error_ = error;
    reason_ = reason;
    return false;
}

const char* PosixPlatform::Reason() const { return reason_ ? reason_ : std::strerror(error_); }

bool PosixPlatform::Absent() const { return !reason_ && error_ == ENOENT; }

// Never creates an archive: one that is missing is reported, not made. Non-blocking, so that a
// FIFO behind the name is turned down at once instead of waiting for a writer.
bool PosixPlatform::Open(const char* path, Access access) {
    const int mode = access == Access::ReadWrite ? O_RDWR : O_RDONLY;
    const int file = open(path, mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) return Fail(errno);
    file_ = file;
    struct stat status;
    if (fstat(file, &status) != 0) {
        const int error = errno;
        close(std::exchange(file_, -1));
        return Fail(error);
    }
    if (S_ISREG(status.st_mode)) return true;
    close(std::exchange(file_, -1));
    return Fail(0, S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
}

bool PosixPlatform::StateOf(ArchiveState& state) {
    struct stat status;
    if (fstat(file_, &status) != 0) return Fail(errno);
    state.volume = status.st_dev;
    state.file = status.st_ino;
    state.size = static_cast<std::uint64_t>(status.st_size);
    state.lastWrite = std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
    return true;
}

bool PosixPlatform::SizeOf(const char* path, std::uint64_t& size) {
    struct stat status;
    if (stat(path, &status) != 0) return Fail(errno);
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool PosixPlatform::Read(unsigned char* bytes, std::int32_t length) {
    for (std::int32_t done = 0; done < length;) {
        const ssize_t got = pread(file_, bytes + done, static_cast<std::size_t>(length - done), done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail(errno);
        if (got == 0) return Fail(0, "it ended before its size");
        done += static_cast<std::int32_t>(got);
    }
    return true;
}

bool PosixPlatform::Write(const unsigned char* bytes, std::int32_t length) {
    for (std::int32_t done = 0; done < length;) {
        const ssize_t put = pwrite(file_, bytes + done, static_cast<std::size_t>(length - done), done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return Fail(put < 0 ? errno : EIO);
        done += static_cast<std::int32_t>(put);
    }
    return true;
}

// A network or FUSE file system may report here that what was written did not reach it.
// Not retried on EINTR: Linux has closed the descriptor by then.
bool PosixPlatform::Close() {
    if (close(std::exchange(file_, -1)) != 0) return Fail(errno);
    return true;
}

// Whole pages, zero-filled by the kernel and page-aligned, which the archive is read into a
// third faster than into a heap block's odd offset.
unsigned char* PosixPlatform::Allocate(std::int32_t length) {
    void* pages = mmap(nullptr, static_cast<std::size_t>(std::max(length, std::int32_t{1})), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        Fail(errno);
        return nullptr;
    }
    return static_cast<unsigned char*>(pages);
}

void PosixPlatform::Free(unsigned char* bytes, std::int32_t length) {
    munmap(bytes, static_cast<std::size_t>(std::max(length, std::int32_t{1})));
}
