// The least a rewrite can cost: one read of the whole file into fresh, page-aligned memory and
// one write of it back, with the system calls alone. What the benchmark holds the tool to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int file = open(argv[1], O_RDWR);
    struct stat status;
    if (file < 0 || fstat(file, &status) != 0) return 1;
    const auto size = static_cast<size_t>(status.st_size);
    auto* buffer = static_cast<char*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096 + 4096));
    if (!buffer) return 1;
    for (size_t done = 0; done < size;) {
        const ssize_t got = pread(file, buffer + done, size - done, static_cast<off_t>(done));
        if (got <= 0) return 1;
        done += static_cast<size_t>(got);
    }
    for (size_t done = 0; done < size;) {
        const ssize_t put = pwrite(file, buffer + done, size - done, static_cast<off_t>(done));
        if (put <= 0) return 1;
        done += static_cast<size_t>(put);
    }
    return close(file) == 0 ? 0 : 1;
}
