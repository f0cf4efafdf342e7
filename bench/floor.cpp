// The least a rewrite can cost, done the way the Linux port does it and nothing more: open and
// ask the open file what it is, size by path, the port's own fresh memory (huge pages where
// the kernel gives them), one read from the first byte, close, open again and ask again, one
// write, close. What the benchmark holds the tool to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "posix_platform.h"
#include "whole.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int file = open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat opened, status;
    if (file < 0 || fstat(file, &opened) != 0 || stat(argv[1], &status) != 0 || status.st_size != opened.st_size) return 1;
    const auto size = static_cast<size_t>(status.st_size);
    PosixPlatform memory;
    unsigned char* buffer = memory.Allocate(static_cast<std::int32_t>(size));
    if (!buffer) return 1;
    if (!ReadWhole(file, buffer, size)) return 1;
    if (close(file) != 0) return 1;
    file = open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat now;
    if (file < 0 || fstat(file, &now) != 0 || now.st_ino != opened.st_ino || now.st_size != opened.st_size ||
        now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec || now.st_mtim.tv_sec != opened.st_mtim.tv_sec)
        return 1;
    if (!WriteWhole(file, buffer, size)) return 1;
    return close(file) == 0 ? 0 : 1;
}
