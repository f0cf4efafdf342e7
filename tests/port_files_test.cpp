// Archives the port may not change, that are no file, that are large or dated far ahead, and the one byte it writes.
#include "port_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <optional>
#include <sstream>

namespace {

// As a user who may not change the archive: told on standard error, exit 1, every byte kept;
// --status still reads what it may read.
struct Denied {
    const char* name;
    std::optional<fs::perms> mode;  // no value: no archive
    const char* arguments;
    int status;
    const char* out;
    const char* err;
    unsigned char marker = 0x00;  // the archive's
    std::size_t length = 4096;
};

void PrintTo(const Denied& row, std::ostream* out) { *out << row.name; }

class AsAnotherUser : public PortIn, public ::testing::WithParamInterface<Denied> {};

TEST_P(AsAnotherUser, IsToldWhyAndKeepsEveryByte) {
    const Denied& row = GetParam();
    if (IsRoot() && std::system("command -v setpriv > /dev/null") != 0) GTEST_SKIP() << "no setpriv to leave root";
    const Bytes before = Archive(row.length, row.marker);
    if (row.mode) {
        WriteFile(home / "preload.big", before);
        fs::permissions(home / "preload.big", *row.mode);
    }

    const Ran ran = RunPort(row.arguments, AsUser());

    EXPECT_EQ(ran.status, row.status);
    EXPECT_EQ(ran.out, row.out);
    EXPECT_EQ(ran.err, Expand(row.err));
    if (row.mode) {
        fs::permissions(home / "preload.big", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(ReadFile(home / "preload.big"), before);
    } else {
        EXPECT_FALSE(fs::exists(home / "preload.big")) << "an archive was made";
    }
}

constexpr auto ReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr auto WriteOnly = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

INSTANTIATE_TEST_SUITE_P(
    Runs, AsAnotherUser,
    ::testing::Values(
        Denied{"ReadOnly", ReadOnly, "", 1, "", "quorvane: cannot open '{home}/preload.big': Permission denied\n"},
        // Opening it for writing alone, or anew, would get past this and wipe it.
        Denied{"WriteOnly", WriteOnly, "", 1, "", "quorvane: cannot open '{home}/preload.big': Permission denied\n"},
        Denied{"StatusOfReadOnly", ReadOnly, "--status", 0, "Quorvane: popups on (marker byte 0x00)\n", ""},
        // One it would leave alone needs no writing: it is left alone, as a writable one is.
        Denied{"ReadOnlyLeftAlone", ReadOnly, "", 0, "Quorvane: marker byte 0x37 left alone (neither 0x00 nor 0x64)\n",
               "", 0x37},
        Denied{"ReadOnlyTooShort", ReadOnly, "", 0,
               "Quorvane: no marker byte (archive of 700 bytes or fewer), left alone\n", "", 0x00, 500},
        Denied{"StatusOfWriteOnly", WriteOnly, "--status", 1, "",
               "quorvane: cannot open '{home}/preload.big': Permission denied\n"},
        Denied{"NoArchive", {}, "", 1, "", "quorvane: no preload.big in '{home}' " Hint},
        Denied{"StatusOfNoArchive", {}, "--status", 1, "", "quorvane: no preload.big in '{home}' " Hint}),
    [](const auto& info) { return std::string(info.param.name); });

// What is not an archive to toggle is named, and left as it was; looking at it too ends at once.
TEST_F(PortIn, WhatIsNotAFileIsAFailure) {
    const std::string path = (home / "preload.big").string(), archive = "'" + path + "'";
    const auto expectFailure = [&](const std::string& what, const std::string& err) {
        for (const char* arguments : {"", "--status"}) {
            const Ran ran = RunPort(arguments, "timeout 120 ");
            EXPECT_EQ(ran.status, 1) << what << " " << arguments;
            EXPECT_EQ(ran.out, "") << what << " " << arguments;
            EXPECT_EQ(ran.err, err) << what << " " << arguments;
        }
        fs::remove(home / "preload.big");
    };
    fs::create_directory(home / "preload.big");
    expectFailure("directory", "quorvane: cannot open " + archive + ": Is a directory\n");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    // A program waiting to write into the FIFO goes on waiting: the port never opens it.
    const pid_t writer = fork();
    if (writer == 0) {
        const int fifo = open(path.c_str(), O_WRONLY);
        _exit(fifo >= 0 && write(fifo, "x", 1) == 1 ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    const auto stateOf = [&] {
        const std::string stat = ReadText("/proc/" + std::to_string(writer) + "/stat");
        return stat.size() > stat.rfind(')') + 2 ? stat[stat.rfind(')') + 2] : '?';
    };
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (stateOf() != 'S' && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(stateOf(), 'S') << "the writer never came to wait at the FIFO";
    expectFailure("FIFO", "quorvane: cannot open " + archive + ": not a regular file\n");
    int ended = 0;
    EXPECT_EQ(waitpid(writer, &ended, WNOHANG), 0) << "the writer is no longer waiting: the port opened the FIFO";
    kill(writer, SIGKILL);
    waitpid(writer, &ended, 0);
    fs::create_symlink("/dev/zero", home / "preload.big");
    expectFailure("device", "quorvane: cannot open " + archive + ": not a regular file\n");
}

// No length is too great: a sparse archive of 3 GiB is toggled and looked at like any other,
// and keeps its length.
TEST_F(PortIn, ArchiveOf3GiBIsToggled) {
    std::ofstream(home / "preload.big").close();
    fs::resize_file(home / "preload.big", std::uintmax_t{3} << 30);

    const Ran ran = RunPort("");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n");
    const Ran status = RunPort("--status");
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, "Quorvane: popups off (marker byte 0x64)\n");
    EXPECT_EQ(fs::file_size(home / "preload.big"), std::uintmax_t{3} << 30);
}

// What the port does to the archive, as the system sees it: a toggle reads no more than the
// first 64 KiB and writes the one byte at offset 700; a run that changes nothing writes nothing.
TEST_F(PortIn, WritesTheOneByteItChangesAndNothingElse) {
    if (std::system("command -v strace > /dev/null") != 0) GTEST_SKIP() << "no strace here";
    WriteFile(home / "preload.big", RandomArchive(64 << 20, 0x00));
    const auto traced = [&] {
        const Ran ran = RunPort("", "strace -qq -y -e signal=none -e trace=read,pread64,readv,preadv,preadv2,write,"
                                    "pwrite64,writev,pwritev,pwritev2,ftruncate,fallocate,mmap -o '" +
                                        (top / "trace").string() + "' ");
        EXPECT_EQ(ran.status, 0) << ran.err;
        std::vector<std::string> writes;
        long read = 0;
        std::istringstream lines(ReadText(top / "trace"));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("preload.big>") == std::string::npos) continue;
            if (line.starts_with("read") || line.starts_with("pread")) read += std::stol(line.substr(line.rfind('=') + 1));
            else writes.push_back(line.substr(0, line.find('(') + 1) + line.substr(line.find("preload.big>") + 12));
        }
        EXPECT_LE(read, 64 << 10);
        return writes;
    };
    EXPECT_EQ(traced(), std::vector<std::string>{"pwrite64(, \"d\", 1, 700) = 1"});
    const auto dated = fs::last_write_time(home / "preload.big");
    WriteFile(home / "preload.big", RandomArchive(64 << 20, 0x41));
    fs::last_write_time(home / "preload.big", dated);
    EXPECT_EQ(traced(), std::vector<std::string>{}) << "written though nothing changed";
    EXPECT_EQ(fs::last_write_time(home / "preload.big"), dated);
}

// A date past 2262 is more nanoseconds than 64 bits hold: the archive is toggled all the same.
TEST_F(PortIn, ArchiveDatedAfter2262IsToggled) {
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    const timespec future[2] = {{10'000'000'000, 0}, {10'000'000'000, 999'999'999}};
    ASSERT_EQ(utimensat(AT_FDCWD, (home / "preload.big").c_str(), future, 0), 0);

    const Ran ran = RunPort("");

    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n");
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
}

// A file-size limit of nothing fails the one-byte write instead of killing the port, and the
// marker stays as it was. Standard error is a pipe, which no such limit reaches.
TEST_F(PortIn, FileSizeLimitIsAFailureLikeAnyOther) {
    const Bytes before = RandomArchive(64 << 10, 0x00);
    WriteFile(home / "preload.big", before);
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    const rlimit nothing{0, 0};
    const int status = RunPortOn(STDOUT_FILENO, errors[1], &nothing);
    // What it said is in the pipe, whose one writer left is this end.
    close(errors[1]);
    std::string err;
    char chunk[512];
    for (ssize_t got; (got = read(errors[0], chunk, sizeof chunk)) > 0;) err.append(chunk, static_cast<std::size_t>(got));
    close(errors[0]);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(err, Expand("quorvane: cannot write to '{home}/preload.big': File too large\n"
                          "quorvane: '{home}/preload.big' now: popups on (marker byte 0x00), as it was\n"));
    EXPECT_EQ(ReadFile(home / "preload.big"), before);
}

}  // namespace
