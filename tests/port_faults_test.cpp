// Calls made to fail in the port by a preloaded library: what it says is true.
#include "port_support.h"

namespace {

// Calls that fail in the port, made to by a preloaded library. Once the byte is in, the port
// runs out of descriptors or of memory: it says what it wrote and what it could not check,
// never that the archive was left alone or changed by another program, and ends by itself.
struct Fault {
    const char* name;
    const char* fault;  // as the library names it
    unsigned char before, after;
    int status;
    const char* out;
    const char* err;
    bool mustBeMade = true;  // whether the port must meet the fault: it need not run out of memory
};

void PrintTo(const Fault& row, std::ostream* out) { *out << row.name; }

class Failing : public PortIn, public ::testing::WithParamInterface<Fault> {};

TEST_P(Failing, IsToldForWhatItIsAndTheReportIsTrue) {
#ifndef QUORVANE_FAULTS
    GTEST_SKIP() << "the sanitizers' allocator cannot be preloaded over";
#else
    const Fault& row = GetParam();
    WriteFile(home / "preload.big", Archive(4096, row.before));

    const fs::path record = top / "faults";
    const Ran ran = RunPort("", std::string("QUORVANE_FAULT=") + row.fault + " QUORVANE_FAULT_RECORD='" +
                                    record.string() + "' ", QUORVANE_FAULTS);

    EXPECT_EQ(ran.status, row.status);
    EXPECT_EQ(ran.out, row.out);
    EXPECT_EQ(ran.err, Expand(row.err));
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, row.after));
    if (row.mustBeMade) {
        EXPECT_NE(ReadText(record).find('f'), std::string::npos) << "the fault was never made";
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Failing,
    ::testing::Values(
        Fault{"DescriptorsAfterUninstalling", "open-after-write", 0x00, 0x64, 1, "",
              "quorvane: cannot check '{home}/preload.big' after writing it: Too many open files\n"
              "quorvane: '{home}/preload.big' was toggled: popups off (marker byte 0x64)\n"},
        Fault{"DescriptorsAfterRestoring", "open-after-write", 0x64, 0x00, 1, "",
              "quorvane: cannot check '{home}/preload.big' after writing it: Too many open files\n"
              "quorvane: '{home}/preload.big' was toggled: popups on (marker byte 0x00)\n"},
        Fault{"MemoryAfterUninstalling", "memory-after-write", 0x00, 0x64, 0, "Quorvane: Popups uninstalled\n", "", false},
        Fault{"MemoryAfterRestoring", "memory-after-write", 0x64, 0x00, 0, "Quorvane: Popups restored\n", "", false},
        Fault{"SizeByPath", "size-by-path", 0x00, 0x00, 1, "",
              "quorvane: cannot get the size of '{home}/preload.big': Input/output error\n"},
        // Tried again, as a read that a drive interrupts must be.
        Fault{"InterruptedRead", "interrupted-read", 0x00, 0x64, 0, "Quorvane: Popups uninstalled\n", ""},
        // Without locks there is nothing to wait for: the toggle goes on.
        Fault{"NoLocks", "no-locks", 0x00, 0x64, 0, "Quorvane: Popups uninstalled\n", ""},
        Fault{"LocksUnsupported", "locks-unsupported", 0x64, 0x00, 0, "Quorvane: Popups restored\n", ""},
        // The port's own folder is the name readlink gave, of the length it gave.
        Fault{"OwnNameNotEnded", "readlink-unended", 0x00, 0x64, 0, "Quorvane: Popups uninstalled\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Memory that runs out at any one allocation, or from any one on, each tried in turn: before
// the archive is opened the port says so as GNU tools do and touches nothing; afterwards it
// needs none. Never a crash, even where nothing is left to throw with.
TEST_F(PortIn, MemoryExhaustedAtAnyAllocationIsSaid) {
#ifndef QUORVANE_FAULTS
    GTEST_SKIP() << "the sanitizers' allocator cannot be preloaded over";
#else
    int made = 0;
    for (const std::string mode : {"memory-at-", "memory-from-"}) {
        for (int at = 1; at <= 500; ++at) {
            SCOPED_TRACE(mode + std::to_string(at));
            WriteFile(home / "preload.big", Archive(4096, 0x00));
            const fs::path record = top / ("met-" + mode + std::to_string(at));
            const Ran ran = RunPort("'{home}'", Recording(record, (mode + std::to_string(at)).c_str()), QUORVANE_FAULTS);
            if (Met(record, 'f') == 0) break;
            ++made;
            if (ran.status == 0) {
                EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n");
                EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
            } else {
                EXPECT_EQ(ran.status, 1) << "ended by a signal, or as it should not: " << ran.err;
                EXPECT_EQ(ran.err, "quorvane: memory exhausted\n");
                EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x00));
            }
        }
    }
    EXPECT_GT(made, 0) << "no allocation was made to fail";
#endif
}

}  // namespace
