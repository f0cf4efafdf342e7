// Preloaded into the port: once a write has reached a file, every later opening fails with
// EMFILE (QUORVANE_AFTER_WRITE=open) or every allocation fails with ENOMEM (=memory), as a
// process out of descriptors or memory meets them.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* memory, size_t size);

namespace {

bool written = false;

bool Failing(const char* fault) {
    const char* chosen = getenv("QUORVANE_AFTER_WRITE");
    return written && chosen && strcmp(chosen, fault) == 0;
}

ssize_t Written(ssize_t put) {
    if (put > 0) written = true;
    return put;
}

int Opened(const char* path, int flags, va_list rest) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(rest, int)) : 0;
    if (Failing("open")) {
        errno = EMFILE;
        return -1;
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

}  // namespace

extern "C" {

ssize_t pwrite(int file, const void* bytes, size_t length, off_t offset) {
    return Written(syscall(SYS_pwrite64, file, bytes, length, offset));
}
ssize_t pwrite64(int file, const void* bytes, size_t length, off_t offset) {
    return Written(syscall(SYS_pwrite64, file, bytes, length, offset));
}

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int file = Opened(path, flags, rest);
    va_end(rest);
    return file;
}
int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int file = Opened(path, flags, rest);
    va_end(rest);
    return file;
}

// What open becomes where the compiler checks its arguments (_FORTIFY_SOURCE).
int __open_2(const char* path, int flags) { return open(path, flags); }

void* malloc(size_t size) {
    if (!Failing("memory")) return __libc_malloc(size);
    errno = ENOMEM;
    return nullptr;
}
void* calloc(size_t count, size_t size) {
    if (!Failing("memory")) return __libc_calloc(count, size);
    errno = ENOMEM;
    return nullptr;
}
void* realloc(void* memory, size_t size) {
    if (!Failing("memory")) return __libc_realloc(memory, size);
    errno = ENOMEM;
    return nullptr;
}
}
