// The limit of this design on this machine: fresh memory in huge pages, the archive read into it
// once and written back once, timed inside the process, without the start, the exit, the
// openings or the size query. Prints the seconds it took.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "posix_platform.h"
#include "whole.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int file = open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat status;
    if (file < 0 || fstat(file, &status) != 0) return 1;
    const auto size = static_cast<size_t>(status.st_size);
    PosixPlatform memory;

    const auto start = std::chrono::steady_clock::now();
    unsigned char* buffer = memory.Allocate(static_cast<std::int32_t>(size));
    if (!buffer) return 1;
    if (!ReadWhole(file, buffer, size)) return 1;
    if (!WriteWhole(file, buffer, size)) return 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    std::printf("%.6f\n", took.count());
    return close(file) == 0 ? 0 : 1;
}
