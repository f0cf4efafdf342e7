// The special files a test makes under Linux file access.
#include "in_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

Opening TestPlatform::OpenOrCreatePath(const NativeChar* path, bool& created) {
    created = false;
    Opening opened = Open(path, Access::ReadWrite);
    if (opened.file || opened.error != Absent) return opened;
    // Only a name that holds nothing at all: O_EXCL refuses a link to nothing, whose target is
    // not made.
    const int descriptor = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (descriptor < 0) return {.error = errno == EEXIST ? LinkToNothing : static_cast<Error>(errno)};
    created = true;
    return {.file = File(*this, descriptor)};
}

bool MakeSymlink(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error;
}

bool MakeLinkToDevice(const fs::path& link) { return MakeSymlink("/dev/zero", link); }

bool MakeFifo(const fs::path& path) { return mkfifo(path.c_str(), 0644) == 0; }

bool RemoveSpecial(const fs::path& path) { return fs::remove(path); }
