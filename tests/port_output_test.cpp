// Output that cannot be written: a write error, said with what the archive holds.
#include "port_support.h"

#include <algorithm>

namespace {

// Output that cannot be written is an error, said on standard error with what the archive
// holds, as GNU tools do; the archive is never given one of the standard descriptors.
struct Lost {
    const char* name;
    const char* arguments;
    const char* redirection;
    unsigned char before, after;
    const char* err;
};

void PrintTo(const Lost& row, std::ostream* out) { *out << row.name; }

class LostOutput : public PortIn, public ::testing::WithParamInterface<Lost> {};

TEST_P(LostOutput, IsAWriteErrorThatSaysWhatTheArchiveHolds) {
    const Lost& row = GetParam();
    WriteFile(home / "preload.big", Archive(4096, row.before));

    const Ran ran = RunPort(std::string(row.arguments) + " " + row.redirection);

    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, Expand(row.err));
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, row.after));
}

constexpr const char* NoSpace = "quorvane: write error: No space left on device\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, LostOutput,
    ::testing::Values(
        Lost{"ToggleIntoAFullDevice", "", ">/dev/full", 0x00, 0x64,
             "quorvane: write error: No space left on device\n"
             "quorvane: '{home}/preload.big' was toggled: popups off (marker byte 0x64)\n"},
        Lost{"ToggleWithOutputClosed", "", ">&-", 0x64, 0x00,
             "quorvane: write error: Bad file descriptor\n"
             "quorvane: '{home}/preload.big' was toggled: popups on (marker byte 0x00)\n"},
        Lost{"LeftAloneIntoAFullDevice", "", ">/dev/full", 0x41, 0x41,
             "quorvane: write error: No space left on device\n"
             "quorvane: '{home}/preload.big' was left as it was: marker byte 0x41, neither on nor off\n"},
        // Had the archive been opened as descriptor 1, the line would have gone into it.
        Lost{"EveryStandardDescriptorClosed", "", "<&- >&- 2>&-", 0x00, 0x64, ""},
        Lost{"StatusIntoAFullDevice", "--status", ">/dev/full", 0x00, 0x00, NoSpace},
        Lost{"HelpIntoAFullDevice", "--help", ">/dev/full", 0x00, 0x00, NoSpace},
        Lost{"VersionIntoAFullDevice", "--version", ">/dev/full", 0x00, 0x00, NoSpace}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader that has gone: the port is not killed by SIGPIPE once the archive is written, and
// says so.
TEST_F(PortIn, PipeWithoutAReaderIsAWriteError) {
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    int pipe_[2];
    ASSERT_EQ(pipe(pipe_), 0);
    close(pipe_[0]);
    const int status = RunPortOn(pipe_[1]);
    close(pipe_[1]);

    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadText(top / "err"), Expand("quorvane: write error: Broken pipe\n"
                                            "quorvane: '{home}/preload.big' was toggled: popups off (marker byte 0x64)\n"));
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
}

// A terminal that has gone (a closed pty, an ssh hang-up): each line fails as it is written,
// and the write error says why.
TEST_F(PortIn, TerminalThatHasGoneIsAWriteErrorWithItsReason) {
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    close(master);
    const int status = RunPortOn(terminal);
    close(terminal);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(ReadText(top / "err"), Expand("quorvane: write error: Input/output error\n"
                                            "quorvane: '{home}/preload.big' was toggled: popups off (marker byte 0x64)\n"));
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
}

}  // namespace
