// The least the whole rewrite can cost, done the way Quorvane.exe does it and nothing more:
// open and ask the open file what it is, size by path, zeroed pages of the archive's length,
// one read from the first byte, close, open again and ask again, one write, close. What the
// benchmark holds Quorvane.exe under Wine to.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

#include "whole.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int file = open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat opened, status;
    if (file < 0 || fstat(file, &opened) != 0 || stat(argv[1], &status) != 0 || status.st_size != opened.st_size) return 1;
    const auto size = static_cast<size_t>(status.st_size);
    // Zeroed pages of the system's own, page-aligned as Quorvane.exe's are: calloc's block
    // starts 16 bytes into a page, which makes the copy into it slower.
    void* const pages = mmap(nullptr, size ? size : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return 1;
    auto* const buffer = static_cast<unsigned char*>(pages);
    if (!ReadWhole(file, buffer, size)) return 1;
    if (close(file) != 0) return 1;
    file = open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat now;
    if (file < 0 || fstat(file, &now) != 0 || now.st_ino != opened.st_ino || now.st_size != opened.st_size ||
        now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec || now.st_mtim.tv_sec != opened.st_mtim.tv_sec)
        return 1;
    if (!WriteWhole(file, buffer, size)) return 1;
    munmap(pages, size ? size : 1);
    return close(file) == 0 ? 0 : 1;
}
