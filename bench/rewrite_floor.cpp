// The least the whole rewrite can cost, done the way Quorvane.exe does it and nothing more:
// open and ask the open file what it is, size by path, zeroed memory of the archive's length,
// one read from the first byte, close, open again and ask again, one write, close. What the
// benchmark holds Quorvane.exe under Wine to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "whole.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int file = open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat opened, status;
    if (file < 0 || fstat(file, &opened) != 0 || stat(argv[1], &status) != 0 || status.st_size != opened.st_size) return 1;
    const auto size = static_cast<size_t>(status.st_size);
    auto* buffer = static_cast<unsigned char*>(std::calloc(size ? size : 1, 1));
    if (!buffer) return 1;
    if (!ReadWhole(file, buffer, size)) return 1;
    if (close(file) != 0) return 1;
    file = open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat now;
    if (file < 0 || fstat(file, &now) != 0 || now.st_ino != opened.st_ino || now.st_size != opened.st_size ||
        now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec || now.st_mtim.tv_sec != opened.st_mtim.tv_sec)
        return 1;
    if (!WriteWhole(file, buffer, size)) return 1;
    std::free(buffer);
    return close(file) == 0 ? 0 : 1;
}
