// What Linux file access adds: the open file's own state, sparse archives of any size toggled
// in place, and a file-size limit.
#include "in_folder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

namespace {

// Every field of the state is the open file's own: device, inode, size, and its last write's
// seconds and nanoseconds, set apart from each other and from the last status change.
TEST_F(InFolder, StateIsTheOpenFilesOwn) {
    const fs::path archive = ArchiveIn(folder);
    WriteFile(archive, Archive(4096, 0x00));
    const timespec times[2] = {{1'000'000'000, 123'456'789}, {1'000'000'000, 987'654'321}};
    ASSERT_EQ(utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);
    SystemPlatform platform;
    File opened = platform.Open(archive.c_str(), Access::ReadOnly).file;
    ArchiveState state;
    ASSERT_EQ(opened.StateOf(state), 0u);
    EXPECT_EQ(opened.Close(), 0u);
    struct stat status;
    ASSERT_EQ(stat(archive.c_str(), &status), 0);

    EXPECT_EQ(state.volume, status.st_dev);
    EXPECT_EQ(state.file, status.st_ino);
    EXPECT_EQ(state.size, 4096u);
    EXPECT_EQ(state.lastWrite, 1'000'000'000);
    EXPECT_EQ(state.lastWriteFraction, 987'654'321);
}

// Sparse archives of 1 GiB, 3 GiB and 4 GiB and a page, all holes: the toggle in place writes
// the one byte at any size, so no limit of 2 GiB, no length cut to 32 bits, and no hole filled
// but the block that now holds the marker.
class SparseInPlace : public InFolder, public ::testing::WithParamInterface<std::uintmax_t> {
protected:
    SparseInPlace() { inPlace = true; }
};
const char* const SparseInPlaceNames[] = {"Of1GiB", "Of3GiB", "Of4GiBAndAPage"};

TEST_P(SparseInPlace, ChangesTheMarkerAndFillsNoHole) {
    const std::uintmax_t size = GetParam();
    std::ofstream(ArchiveIn(folder)).close();
    fs::resize_file(ArchiveIn(folder), size);
    TestPlatform platform;

    const Result result = Run(folder, platform);

    struct stat status;
    ASSERT_EQ(stat(ArchiveIn(folder).c_str(), &status), 0);
    EXPECT_EQ(result.outcome, Outcome::Uninstalled);
    EXPECT_EQ(static_cast<std::uintmax_t>(status.st_size), size);
    EXPECT_LE(status.st_blocks * 512, status.st_blksize) << "holes were filled";
    const Bytes head = [&] {
        Bytes bytes(1 << 20);
        std::ifstream(ArchiveIn(folder), std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), 1 << 20);
        return bytes;
    }();
    Bytes expected(1 << 20);
    expected[MarkerOffset] = MarkerUninstalled;
    EXPECT_EQ(head, expected);
    EXPECT_EQ(last.outcome, Outcome::Uninstalled);
}

INSTANTIATE_TEST_SUITE_P(Archive, SparseInPlace,
                         ::testing::Values(std::uintmax_t{1} << 30, std::uintmax_t{3} << 30,
                                           (std::uintmax_t{1} << 32) + 4096),
                         [](const auto& info) { return SparseInPlaceNames[info.index]; });

// A file-size limit below the archive's length: the write-back fails, untold, instead of the
// signal ending the process; bytes past the limit keep their value.
TEST_F(InFolder, FileSizeLimitFailsTheWriteBack) {
    const Bytes before = RandomArchive(64 << 10, 0x00);
    WriteFile(ArchiveIn(folder), before);
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{32 << 10, 32 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        TestPlatform platform;
        TestMemory memory;
        const RewriteResult result = RunMarkerToggle(folder.c_str(), platform, platform, memory);
        _exit(result.outcome == RewriteOutcome::NotWritten ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(Intact(ReadFile(ArchiveIn(folder)), before));
}

}  // namespace
