#include "posix_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quorvane {

bool PosixPlatform::Fail(int error, const char* reason) {
    error_ = error;
    reason_ = reason;
    return false;
}

const char* PosixPlatform::Reason() const { return reason_ ? reason_ : std::strerror(error_); }

bool PosixPlatform::Absent() const { return !reason_ && error_ == ENOENT; }

namespace {

int Descriptor(File::Handle file) { return static_cast<int>(file); }

// Locks the marker byte against other toggles of the archive, until the file is closed. Two
// ports started at once could otherwise both toggle from the same byte: the look before the
// write cannot tell writes apart within one tick of the file system's clock. Another port
// holds the lock for a few milliseconds; after some seconds, it is another program's. Where
// the file system has no locks (an NFS mount without its lock service) there is nothing to
// wait for. False when the byte stayed locked.
bool LockMarker(int descriptor) {
    struct flock marker = {};
    marker.l_type = F_WRLCK;
    marker.l_whence = SEEK_SET;
    marker.l_start = MarkerOffset;
    marker.l_len = 1;
    const timespec pause{0, 1'000'000};
    for (int tries = 0; tries < 5000; ++tries) {
        if (fcntl(descriptor, F_OFD_SETLK, &marker) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return true;
        nanosleep(&pause, nullptr);
    }
    return false;
}

}  // namespace

// Never creates an archive: one that is missing is reported, not made. Non-blocking, so that a
// FIFO behind the name is turned down at once instead of waiting for a writer.
File PosixPlatform::Open(const char* path, Access access) {
    const int mode = access == Access::ReadOnly ? O_RDONLY : O_RDWR;
    const int descriptor = open(path, mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        Fail(errno);
        return {};
    }
    File file(*this, descriptor);
    struct stat status;
    const int error = fstat(descriptor, &status) != 0 ? errno : 0;
    const bool regular = error == 0 && S_ISREG(status.st_mode);
    if (regular && (access == Access::ReadOnly || LockMarker(descriptor))) return file;
    // Closed first, so that the reason kept is this one.
    file = File();
    if (error != 0) Fail(error);
    else if (regular) Fail(0, "another program holds it locked");
    else Fail(0, S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    return file;
}

bool PosixPlatform::StateOf(File::Handle file, ArchiveState& state) {
    struct stat status;
    if (fstat(Descriptor(file), &status) != 0) return Fail(errno);
    state = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
             static_cast<std::uint64_t>(status.st_size), std::int64_t{status.st_mtim.tv_sec},
             std::int64_t{status.st_mtim.tv_nsec}};
    return true;
}

bool PosixPlatform::SizeOf(const char* path, std::uint64_t& size) {
    struct stat status;
    if (stat(path, &status) != 0) return Fail(errno);
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool PosixPlatform::Read(File::Handle file, unsigned char* bytes, std::int32_t length) {
    for (std::int32_t done = 0; done < length;) {
        const ssize_t got = pread(Descriptor(file), bytes + done, static_cast<std::size_t>(length - done), done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail(errno);
        if (got == 0) return Fail(0, "it ended before its size");
        done += static_cast<std::int32_t>(got);
    }
    return true;
}

bool PosixPlatform::WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* bytes,
                            std::int32_t length) {
    for (std::int32_t done = 0; done < length;) {
        const ssize_t put = pwrite(Descriptor(file), bytes + done, static_cast<std::size_t>(length - done),
                                   static_cast<off_t>(offset + static_cast<std::uint64_t>(done)));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return Fail(put < 0 ? errno : EIO);
        done += static_cast<std::int32_t>(put);
    }
    return true;
}

// A network or FUSE file system may report here that what was written did not reach it.
// Not retried on EINTR: Linux has closed the descriptor by then.
bool PosixPlatform::Close(File::Handle file) {
    if (close(Descriptor(file)) != 0) return Fail(errno);
    return true;
}

// The port itself toggles in place and takes no buffer; this serves the whole rewrite's tests.
unsigned char* PosixPlatform::Allocate(std::int32_t length) {
    void* bytes = std::calloc(static_cast<std::size_t>(std::max(length, std::int32_t{1})), 1);
    if (!bytes) Fail(errno);
    return static_cast<unsigned char*>(bytes);
}

void PosixPlatform::Free(unsigned char* bytes, std::int32_t) { std::free(bytes); }

}  // namespace quorvane
