// Other programs that hold the archive: locks and leases, waited for and named.
#include "port_support.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <thread>

namespace {

// Another program that keeps the marker byte locked keeps the port out, and is named; the
// port waits a few seconds for it first, as another port's lock lasts milliseconds.
TEST_F(PortIn, MarkerLockedByAnotherProgramIsNamed) {
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    const int held = HoldMarker(home / "preload.big");
    ASSERT_GE(held, 0) << "the marker byte could not be locked";

    const Ran ran = RunPort("");
    close(held);

    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, Expand("quorvane: cannot open '{home}/preload.big': another program holds it locked\n"));
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x00));
    EXPECT_EQ(RunPort("").out, "Quorvane: Popups uninstalled\n") << "not toggled once the lock was gone";
}

// A run of the port in the background, and the thread that waits for it.
struct Background {
    std::atomic<bool> ended = false;
    Ran ran;
    std::thread waiting;
    explicit Background(std::function<Ran()> run)
        : waiting([this, run] {
              ran = run();
              ended = true;
          }) {}
    ~Background() {
        if (waiting.joinable()) waiting.join();
    }
    Ran Ended() {
        waiting.join();
        return ran;
    }
};

// Waits until the record holds a letter, or the port has ended; whether it holds the letter.
// Used only where the fault library is built, as Recording is.
[[maybe_unused]] bool AwaitMet(const fs::path& record, char letter, const Background& port, std::size_t times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (Met(record, letter) < times && !port.ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Met(record, letter) >= times;
}

// Another program that holds the marker byte until the port has found it locked, as another
// port's run would: the port waits for it, then toggles.
TEST_F(PortIn, MarkerLockedBrieflyIsWaitedFor) {
#ifndef QUORVANE_FAULTS
    GTEST_SKIP() << "the sanitizers' allocator cannot be preloaded over";
#else
    WriteFile(home / "preload.big", Archive(4096, 0x00));
    const int held = HoldMarker(home / "preload.big");
    ASSERT_GE(held, 0) << "the marker byte could not be locked";
    const fs::path record = top / "met";

    Background port([&] { return RunPortFrom("", Recording(record), QUORVANE_FAULTS); });
    const bool met = AwaitMet(record, 'l', port);
    close(held);
    const Ran ran = port.Ended();

    EXPECT_TRUE(met) << "the port never found the marker byte locked";
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n");
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
#endif
}

// Takes a read lease on the archive in a process of its own, as a Samba or NFS server takes
// one, and gives it up when asked if giveUp says so. The holder says 'y' once it holds the
// lease (or 'n' and the reason), 'b' each time it is asked to give it up, and holds it until
// done is closed.
struct LeaseHolder {
    pid_t process = -1;
    int said = -1, done = -1;
    char taken = 'n';
    int why = 0;

    LeaseHolder(const fs::path& archive, bool giveUp) {
        int told[2], ending[2];
        // Not inherited by the port, whose run would otherwise keep the holder from its end.
        if (pipe2(told, O_CLOEXEC) != 0 || pipe2(ending, O_CLOEXEC) != 0) return;
        process = fork();
        if (process == 0) {
            close(told[0]);
            close(ending[1]);
            static int leased = -1, tell = -1;
            static bool giving = false;
            tell = told[1];
            giving = giveUp;
            leased = open(archive.c_str(), O_RDONLY);
            struct sigaction asked = {};
            asked.sa_handler = [](int) {
                const char broken = 'b';
                if (write(tell, &broken, 1) != 1) _exit(1);
                if (giving) fcntl(leased, F_SETLEASE, F_UNLCK);
            };
            sigaction(SIGIO, &asked, nullptr);
            const int error = fcntl(leased, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
            char reply[1 + sizeof error] = {error == 0 ? 'y' : 'n'};
            std::memcpy(reply + 1, &error, sizeof error);
            if (write(told[1], reply, sizeof reply) != sizeof reply) _exit(1);
            char end;
            while (read(ending[0], &end, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(told[1]);
        close(ending[0]);
        said = told[0];
        done = ending[1];
        char reply[1 + sizeof why];
        if (read(said, reply, sizeof reply) == sizeof reply) {
            taken = reply[0];
            std::memcpy(&why, reply + 1, sizeof why);
        }
    }
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    // How many times it was asked to give up the lease, once it has ended.
    int Asked() {
        End();
        int times = 0;
        for (char got; read(said, &got, 1) == 1;) times += got == 'b';
        return times;
    }
    void End() {
        if (done >= 0) close(done);
        done = -1;
        if (process > 0) waitpid(process, nullptr, 0);
        process = -1;
    }
    ~LeaseHolder() {
        End();
        if (said >= 0) close(said);
    }
};

// The archive, popups on, under a read lease of another process's, which gives it up when asked
// if giveUp says so. Only a file system without leases is a reason to pass a test by.
class Leased : public PortIn {
protected:
    void Lease(bool giveUp) {
        WriteFile(home / "preload.big", Archive(4096, 0x00));
        holder.emplace(home / "preload.big", giveUp);
        ASSERT_GT(holder->process, 0);
        if (holder->taken != 'y' && holder->why == EINVAL) GTEST_SKIP() << "no leases on this file system";
        ASSERT_EQ(holder->taken, 'y') << "no lease taken: " << std::strerror(holder->why);
    }
    std::optional<LeaseHolder> holder;
};

// A read lease whose holder gives it up the moment the port's opening asks: the port tries
// again, as for a lock, and toggles.
TEST_F(Leased, LeaseGivenUpAtOnceIsWaitedFor) {
    Lease(true);
    if (IsSkipped() || HasFatalFailure()) return;

    const Ran ran = RunPort("");

    EXPECT_GE(holder->Asked(), 1) << "the port's opening never met the lease";
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Quorvane: Popups uninstalled\n");
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x64));
}

// A lease that its holder keeps, though asked to give it up: the port gives up in a few seconds,
// well before the kernel would take the lease away (45 s), and names it as a hold.
TEST_F(Leased, LeaseKeptIsNamedAsAHold) {
    Lease(false);
    if (IsSkipped() || HasFatalFailure()) return;

#ifdef QUORVANE_FAULTS
    // The tries are the port's own, each refused at once: an opening that waited in the kernel
    // for the lease to be broken would be refused never.
    const fs::path record = top / "met";
    const Ran ran = RunPort("", Recording(record), QUORVANE_FAULTS);
    EXPECT_GE(Met(record, 'o'), 5000u) << "the port did not try, a millisecond apart, for its own five seconds";
#else
    const Ran ran = RunPort("");
#endif

    EXPECT_GE(holder->Asked(), 1) << "the port's opening never met the lease";
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, Expand("quorvane: cannot open '{home}/preload.big': another program holds it locked\n"));
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x00));
}

// A lease given up late, then a lock that stays: the lease's tries and the lock's are one
// wait, not one after the other.
TEST_F(Leased, LeaseAndLockShareOneWait) {
#ifndef QUORVANE_FAULTS
    GTEST_SKIP() << "the sanitizers' allocator cannot be preloaded over";
#else
    Lease(false);
    if (IsSkipped() || HasFatalFailure()) return;
    const fs::path record = top / "met";

    Background port([&] { return RunPortFrom("", Recording(record, "lock-held"), QUORVANE_FAULTS); });
    // A thousand tries refused for the lease, then it is given up.
    const bool met = AwaitMet(record, 'o', port, 1000);
    holder->End();
    const Ran ran = port.Ended();

    EXPECT_TRUE(met) << "the port's opening met the lease " << Met(record, 'o') << " times";
    EXPECT_EQ(ran.err, Expand("quorvane: cannot open '{home}/preload.big': another program holds it locked\n"));
    EXPECT_GT(Met(record, 'l'), 0u) << "the port never tried the lock";
    EXPECT_LE(Met(record, 'o') + Met(record, 'l'), 5001u) << "the lock's wait began anew after the lease's";
    EXPECT_EQ(ReadFile(home / "preload.big"), Archive(4096, 0x00));
#endif
}

}  // namespace
