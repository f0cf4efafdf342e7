#include "system_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

// An archive of 2 GiB or more, and a date past 2038, on every Linux the port is built for: a
// 32-bit build without the build's 64-bit offsets and times does not compile.
static_assert(sizeof(off_t) == 8 && sizeof(time_t) == 8, "build with -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64");

namespace quorvane {

namespace {

int Descriptor(File::Handle file) { return static_cast<int>(file); }

Error SystemError(int error) { return static_cast<Error>(error); }

// How long the port waits for another program that holds the archive: 5000 tries, a
// millisecond apart. Another port's lock lasts a few milliseconds, and a lease's holder (a
// Samba or NFS server) gives it up the moment it is asked; after some seconds, it is another
// program's hold.
constexpr int Tries = 5000;
constexpr timespec Pause{0, 1'000'000};

// Opens path, trying again while a lease is held on it: the opening breaks the lease, and the
// holder gives it up. tries counts the tries made. Non-blocking, so that a lease is not waited
// for in the kernel without end.
int OpenGivenUp(const char* path, int mode, int& tries) {
    for (;; ++tries) {
        const int descriptor = open(path, mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (descriptor >= 0 || errno != EWOULDBLOCK || tries >= Tries) return descriptor;
        nanosleep(&Pause, nullptr);
    }
}

// Locks the marker byte against other toggles of the archive, until the file is closed, within
// the tries left. Two ports started at once could otherwise both toggle from the same byte: the
// look before the write cannot tell writes apart within one tick of the file system's clock.
// Where the file system has no locks (an NFS mount without its lock service) there is nothing
// to wait for. False when the byte stayed locked.
bool LockMarker(int descriptor, int& tries) {
    struct flock marker = {};
    marker.l_type = F_WRLCK;
    marker.l_whence = SEEK_SET;
    marker.l_start = MarkerOffset;
    marker.l_len = 1;
    for (; tries < Tries; ++tries) {
        if (fcntl(descriptor, F_OFD_SETLK, &marker) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return true;
        nanosleep(&Pause, nullptr);
    }
    return false;
}

// Why nothing could be opened at path: a link to nothing, a folder that is not there, or no
// archive in a folder that is. Told apart here, at the failure, for the messages.
Error WhyAbsent(const char* path) {
    struct stat status;
    if (lstat(path, &status) == 0) return LinkToNothing;
    // The folder is what the path holds before its last separator; a name without one is in
    // the current directory, which is there. A path too long for the buffer is left plain.
    const char* const last = std::strrchr(path, '/');
    char folder[PATH_MAX];
    const std::size_t length = last ? static_cast<std::size_t>(last - path) : 0;
    if (!last || length >= sizeof folder) return Absent;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    if (length > 0 && access(folder, F_OK) != 0 && errno == ENOENT) return NoFolder;
    return Absent;
}

}  // namespace

// A lease and a lock share one wait. The port never asks for the archive to be made: one that
// is missing is reported. What the name holds is known before it is opened: a FIFO, a device
// or a socket is never opened, so that a program waiting at a FIFO goes on waiting and a
// device does nothing that its opening would make it do.
Opening SystemPlatform::OpenPath(const char* path, Access access) {
    const int named = open(path, O_PATH | O_CLOEXEC);
    if (named < 0) return {.error = errno == ENOENT ? WhyAbsent(path) : SystemError(errno)};
    File name(*this, named);
    struct stat status;
    if (fstat(named, &status) != 0) return {.error = SystemError(errno)};
    if (S_ISDIR(status.st_mode)) return {.error = SystemError(EISDIR)};
    if (!S_ISREG(status.st_mode)) return {.error = NotAFile};
    // The descriptor of the name alone tells which file it is.
    if (access == Access::Identity) return {.file = std::move(name)};
    // The very file just looked at, through its own descriptor: another file renamed over the
    // name meanwhile is not the one opened.
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", named);
    int tries = 0;
    const int descriptor = OpenGivenUp(own, access == Access::ReadWrite ? O_RDWR : O_RDONLY, tries);
    if (descriptor < 0) return {.error = errno == EWOULDBLOCK ? Locked : SystemError(errno)};
    File file(*this, descriptor);
    if (access == Access::ReadWrite && !LockMarker(descriptor, tries)) return {.error = Locked};
    // The cached pages go, so that the read reaches the drive: a FUSE or network drive that
    // lost a write may still be shown with it from the cache.
    if (access == Access::ReadAfresh) {
        if (const int error = posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED)) return {.error = SystemError(error)};
    }
    return {.file = std::move(file)};
}

Error SystemPlatform::StateOf(File::Handle file, ArchiveState& state) {
    struct stat status;
    if (fstat(Descriptor(file), &status) != 0) return SystemError(errno);
    state = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
             static_cast<std::uint64_t>(status.st_size), std::int64_t{status.st_mtim.tv_sec},
             std::int64_t{status.st_mtim.tv_nsec}};
    return 0;
}

Error SystemPlatform::SizeByPath(const char* path, std::uint64_t& size) {
    struct stat status;
    if (stat(path, &status) != 0) return errno == ENOENT ? Absent : SystemError(errno);
    size = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

Error SystemPlatform::Read(File::Handle file, unsigned char* bytes, std::int32_t length) {
    for (std::int32_t done = 0; done < length;) {
        const ssize_t got = pread(Descriptor(file), bytes + done, static_cast<std::size_t>(length - done), done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return SystemError(errno);
        if (got == 0) return EndedEarly;
        done += static_cast<std::int32_t>(got);
    }
    return 0;
}

Error SystemPlatform::WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* bytes,
                             std::int32_t length) {
    for (std::int32_t done = 0; done < length;) {
        const ssize_t put = pwrite(Descriptor(file), bytes + done, static_cast<std::size_t>(length - done),
                                   static_cast<off_t>(offset + static_cast<std::uint64_t>(done)));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return SystemError(put < 0 ? errno : EIO);
        done += static_cast<std::int32_t>(put);
    }
    return 0;
}

// A network or FUSE file system may report here that what was written did not reach it.
// Not retried on EINTR: Linux has closed the descriptor by then.
Error SystemPlatform::Close(File::Handle file) { return close(Descriptor(file)) != 0 ? SystemError(errno) : 0; }

}  // namespace quorvane
