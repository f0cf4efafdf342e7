// The least a one-byte toggle can cost: open, read the marker byte, write it toggled, close;
// no checks, no messages. Linked as the port is, to the same shared libraries, so that both pay
// the same start.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int file = open(argv[1], O_RDWR | O_CLOEXEC);
    unsigned char marker = 0;
    if (file < 0 || pread(file, &marker, 1, 700) != 1) return 1;
    marker = marker == 0x64 ? 0x00 : 0x64;
    if (pwrite(file, &marker, 1, 700) != 1) return 1;
    return close(file) == 0 ? 0 : 1;
}
