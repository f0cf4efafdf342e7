// One read of a whole file into memory from its first byte, and one write back, as the whole
// rewrite does them, for the benchmark's reference program.
#pragma once

#include <unistd.h>

#include <cstddef>

inline bool ReadWhole(int file, unsigned char* buffer, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = pread(file, buffer + done, size - done, static_cast<off_t>(done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

inline bool WriteWhole(int file, const unsigned char* buffer, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = pwrite(file, buffer + done, size - done, static_cast<off_t>(done));
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}
