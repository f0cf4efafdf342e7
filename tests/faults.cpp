// Preloaded into the port: one kind of call fails, as QUORVANE_FAULT names it.
//   open-after-write    once a write has reached a file, every opening fails with EMFILE, as in
//                       a process out of descriptors;
//   memory-after-write  once a write has reached a file, every allocation fails with ENOMEM;
//   memory-at-N         the Nth allocation, and only it, fails with ENOMEM (N from 1);
//   memory-from-N       the Nth allocation and every one after it fail with ENOMEM;
//   size-by-path        every stat of a path fails with EIO;
//   interrupted-read    the first read at an offset is interrupted (EINTR), as a FUSE or
//                       network drive may interrupt one;
//   no-locks            every lock of a byte range fails with ENOLCK, as on NFS without its
//                       lock service;
//   locks-unsupported   the same with EOPNOTSUPP, as on a FUSE file system that refuses them;
//   lock-held           every lock of a byte range is refused (EAGAIN), as while another
//                       program holds it;
//   readlink-unended    readlink fills what follows the name it returns with "/x/x...", as it
//                       may: it never ends a name with a null byte.
// Where QUORVANE_FAULT_RECORD names a file, a letter is added to it each time the fault chosen
// is made ('f'), and, with or without a fault, each time an opening is refused for a lease that
// is held ('o') or a lock is refused ('l'): the test sees that a fault, a lease or a lock was
// met, and how often.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* memory, size_t size);

namespace {

bool written = false, interrupted = false;

// Adds a letter to the record, with the system's calls alone: the library's own open would
// count itself.
void Record(char letter) {
    const char* record = getenv("QUORVANE_FAULT_RECORD");
    if (!record) return;
    const int saved = errno;
    const int file = static_cast<int>(syscall(SYS_openat, AT_FDCWD, record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (file >= 0) {
        syscall(SYS_write, file, &letter, 1);
        syscall(SYS_close, file);
    }
    errno = saved;
}

// Fails a call with error, and records that the fault was made.
int Made(int error) {
    Record('f');
    errno = error;
    return -1;
}

bool Chosen(const char* fault) {
    const char* chosen = getenv("QUORVANE_FAULT");
    return chosen && strcmp(chosen, fault) == 0;
}

bool Failing(const char* fault) { return written && Chosen(fault); }

// Whether this allocation is one that memory-at-N or memory-from-N makes fail.
bool FailingThisAllocation() {
    static long made = 0;
    const char* chosen = getenv("QUORVANE_FAULT");
    if (!chosen) return false;
    if (strncmp(chosen, "memory-at-", 10) == 0) return ++made == atol(chosen + 10);
    if (strncmp(chosen, "memory-from-", 12) == 0) return ++made >= atol(chosen + 12);
    return false;
}

bool MemoryFails() { return Failing("memory-after-write") || FailingThisAllocation(); }

ssize_t Written(ssize_t put) {
    if (put > 0) written = true;
    return put;
}

int Opened(const char* path, int flags, va_list rest) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(rest, int)) : 0;
    if (Failing("open-after-write")) return Made(EMFILE);
    const int file = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
    if (file < 0 && errno == EWOULDBLOCK) Record('o');
    return file;
}

}  // namespace

extern "C" {

// Each under both of its names: on 64-bit Linux they are the same call.
ssize_t pwrite(int file, const void* bytes, size_t length, off_t offset) {
    return Written(syscall(SYS_pwrite64, file, bytes, length, offset));
}
ssize_t pwrite64(int, const void*, size_t, off_t) __attribute__((alias("pwrite")));

ssize_t pread(int file, void* bytes, size_t length, off_t offset) {
    if (Chosen("interrupted-read") && !interrupted) {
        interrupted = true;
        return Made(EINTR);
    }
    return syscall(SYS_pread64, file, bytes, length, offset);
}
ssize_t pread64(int, void*, size_t, off_t) __attribute__((alias("pread")));

int fcntl(int file, int command, ...) {
    va_list rest;
    va_start(rest, command);
    const long argument = va_arg(rest, long);
    va_end(rest);
    const bool locking = command == F_OFD_SETLK || command == F_SETLK;
    if (locking && (Chosen("no-locks") || Chosen("locks-unsupported"))) return Made(Chosen("no-locks") ? ENOLCK : EOPNOTSUPP);
    if (locking && Chosen("lock-held")) {
        Record('l');
        return Made(EAGAIN);
    }
    const int done = static_cast<int>(syscall(SYS_fcntl, file, command, argument));
    if (locking && done < 0 && (errno == EAGAIN || errno == EACCES)) Record('l');
    return done;
}
int fcntl64(int, int, ...) __attribute__((alias("fcntl")));

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int file = Opened(path, flags, rest);
    va_end(rest);
    return file;
}
int open64(const char*, int, ...) __attribute__((alias("open")));

// What open becomes where the compiler checks its arguments (_FORTIFY_SOURCE), with 64-bit
// offsets or without.
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char*, int) __attribute__((alias("__open_2")));

int stat(const char* path, struct stat* status) {
    if (Chosen("size-by-path")) return Made(EIO);
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, status, 0));
}
// On 64-bit Linux the same call, as a build with 64-bit offsets names it.
int stat64(const char* path, struct stat64* status) { return stat(path, reinterpret_cast<struct stat*>(status)); }

void* malloc(size_t size) {
    if (!MemoryFails()) return __libc_malloc(size);
    Made(ENOMEM);
    return nullptr;
}
void* calloc(size_t count, size_t size) {
    if (!MemoryFails()) return __libc_calloc(count, size);
    Made(ENOMEM);
    return nullptr;
}
void* realloc(void* memory, size_t size) {
    if (!MemoryFails()) return __libc_realloc(memory, size);
    Made(ENOMEM);
    return nullptr;
}

ssize_t readlink(const char* path, char* name, size_t size) {
    const ssize_t length = syscall(SYS_readlinkat, AT_FDCWD, path, name, size);
    if (length >= 0 && Chosen("readlink-unended") && static_cast<size_t>(length) < size) {
        for (size_t at = static_cast<size_t>(length); at < size; ++at) name[at] = at % 2 ? 'x' : '/';
        Record('f');
    }
    return length;
}
}
