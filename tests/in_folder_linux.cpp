// The special files a test makes under Linux file access.
#include "in_folder.h"

#include <sys/stat.h>

bool MakeSymlink(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error;
}

bool MakeLinkToDevice(const fs::path& link) { return MakeSymlink("/dev/zero", link); }

bool MakeFifo(const fs::path& path) { return mkfifo(path.c_str(), 0644) == 0; }

bool RemoveSpecial(const fs::path& path) { return fs::remove(path); }
