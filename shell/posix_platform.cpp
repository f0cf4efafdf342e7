#include "posix_platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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
    if (S_ISREG(status.st_mode)) {
        // What the open file said of itself, kept for StateOf: one fstat an opening.
        opened_ = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                   static_cast<std::uint64_t>(status.st_size),
                   std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
        return true;
    }
    close(std::exchange(file_, -1));
    return Fail(0, S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
}

bool PosixPlatform::StateOf(ArchiveState& state) {
    if (file_ < 0) return Fail(EBADF);
    state = opened_;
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
// third faster than into a heap block's odd offset; and huge pages where the kernel gives them,
// as filling fresh memory one 4 KiB fault at a time is most of what a large rewrite costs.
// Where transparent huge pages are off, or the advice is refused, they are plain pages.
unsigned char* PosixPlatform::Allocate(std::int32_t length) {
    const auto size = static_cast<std::size_t>(std::max(length, std::int32_t{1}));
    const auto map = [this](std::size_t bytes) -> unsigned char* {
        void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages != MAP_FAILED) return static_cast<unsigned char*>(pages);
        Fail(errno);
        return nullptr;
    };
    if (size < HugePage) return map(size);
    // A huge page's worth more, trimmed to start on a huge page and end on the last page the
    // buffer needs: the kernel leaves an odd-sized mapping unaligned, and fills its unaligned
    // ends with small pages.
    unsigned char* const mapped = map(size + HugePage);
    if (!mapped) return map(size);
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    unsigned char* const start = mapped + ((HugePage - address % HugePage) % HugePage);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    unsigned char* const end = start + (size + page - 1) / page * page;
    if (start != mapped) munmap(mapped, static_cast<std::size_t>(start - mapped));
    if (end != mapped + size + HugePage) munmap(end, static_cast<std::size_t>(mapped + size + HugePage - end));
    madvise(start, size, MADV_HUGEPAGE);
    return start;
}

// Exactly the pages that Allocate kept.
void PosixPlatform::Free(unsigned char* bytes, std::int32_t length) {
    munmap(bytes, static_cast<std::size_t>(std::max(length, std::int32_t{1})));
}
