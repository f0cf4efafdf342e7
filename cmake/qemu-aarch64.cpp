// Starts one AArch64 program under qemu-user, with the target's C and C++ libraries, whatever
// environment its starter gave it. The kernel calls it for every AArch64 program a test starts
// (cmake/aarch64-run), as
//   qemu-aarch64 PROGRAM ARGV0 [ARGUMENTS...]
// It is linked statically: a library preloaded for the program is then not loaded here, and it
// is handed to the program, not to qemu.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Usage: qemu-aarch64 PROGRAM ARGV0 [ARGUMENTS...]\n", stderr);
        return 2;
    }
    std::vector<std::string> words = {QEMU, "-L", SYSROOT};
    if (const char* preload = std::getenv("LD_PRELOAD")) {
        words.insert(words.end(), {"-E", std::string("LD_PRELOAD=") + preload});
        unsetenv("LD_PRELOAD");
    }
    words.insert(words.end(), {"-0", argv[2], argv[1]});
    words.insert(words.end(), argv + 3, argv + argc);
    std::vector<char*> command;
    for (std::string& word : words) command.push_back(word.data());
    command.push_back(nullptr);
    execv(QEMU, command.data());
    std::perror(QEMU);
    return 127;
}
