// Ports killed at any moment, and many at once.
#include "port_support.h"

#include <random>
#include <thread>

namespace {

// Starts the port with its standard output in the file given, once the gate (a pipe) is closed
// if one is given.
pid_t Spawn(const fs::path& tool, const int* gate = nullptr, const fs::path& said = "/dev/null") {
    const pid_t child = fork();
    if (child == 0) {
        char open;
        if (gate) {
            close(gate[1]);
            if (read(gate[0], &open, 1) < 0) _exit(126);
        }
        const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        ExecPort(tool.string());
    }
    return child;
}

class Crowd : public ::testing::Test {
protected:
    void SetUp() override {
        // The build names how this machine starts the port: a port it cannot start is a fault.
        ASSERT_EQ(StartFails(), 0) << "the port cannot be started here: " << std::strerror(StartFails());
        home = FreshFolder("quorvane-crowd-");
        fs::copy_file(QUORVANE_PORT, home / "quorvane");
    }
    void TearDown() override {
        if (!home.empty()) fs::remove_all(home);
    }
    fs::path home;
};

TEST_F(Crowd, KilledAtAnyMomentChangesNothingButTheMarker) {
    constexpr int Kills = 50;
    // The port reads no more than the first 701 bytes, whatever the archive's length.
    Bytes before = RandomArchive(64 << 10, 0x00);
    WriteFile(home / "preload.big", before);

    // One whole run tells how long a run takes.
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(Spawn(home / "quorvane"), &status, 0);
    const auto whole = std::chrono::steady_clock::now() - start;
    const Bytes after = ReadFile(home / "preload.big");
    before[700] = 0x64;
    ASSERT_TRUE(Intact(after, before));
    ASSERT_EQ(after[700], 0x64);

    std::mt19937 random(7);
    std::uniform_int_distribution<long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count() * 6 / 5);
    for (int kill = 0; kill < Kills; ++kill) {
        const pid_t child = Spawn(home / "quorvane");
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
        // A kill may come before the byte or after it, never half-way: one of the two values,
        // and every other byte and the length as they were.
        Bytes now = ReadFile(home / "preload.big");
        ASSERT_EQ(now.size(), before.size()) << "after kill " << kill;
        ASSERT_TRUE(now[700] == 0x00 || now[700] == 0x64) << "after kill " << kill << ": " << int{now[700]};
        now[700] = before[700];
        ASSERT_TRUE(now == before) << "a byte other than the marker changed after kill " << kill;
    }
}

// Instances started at once: each ends within its deadline, the archive is never corrupted,
// and the marker is where the runs that said they toggled it have left it.
TEST_F(Crowd, SeveralAtOnceNeverCorruptAndAllEnd) {
    constexpr int Rounds = 10, Instances = 8;
    Bytes before = RandomArchive(4 << 20, 0x64);
    WriteFile(home / "preload.big", before);

    int toggles = 0;
    for (int round = 0; round < Rounds; ++round) {
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < Instances; ++i)
            children.push_back(Spawn(home / "quorvane", gate, home / ("said-" + std::to_string(i))));
        close(gate[0]);
        close(gate[1]);  // all start at once
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        for (int i = 0; i < Instances; ++i) {
            int status = 0;
            pid_t ended = 0;
            while ((ended = waitpid(children[i], &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (ended == 0) {
                ::kill(children[i], SIGKILL);
                waitpid(children[i], &status, 0);
                ADD_FAILURE() << "an instance was still running at its deadline";
                continue;
            }
            // 1: another instance wrote the archive between this one's read and its write.
            EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1))
                << "an instance did not end well: " << status;
            const std::string said = ReadText(home / ("said-" + std::to_string(i)));
            if (said == "Quorvane: Popups uninstalled\n" || said == "Quorvane: Popups restored\n") ++toggles;
            else EXPECT_EQ(said, "") << "an instance that did not toggle said so";
        }
        const Bytes now = ReadFile(home / "preload.big");
        ASSERT_TRUE(Intact(now, before)) << "after round " << round;
        EXPECT_EQ(now[700], toggles % 2 == 0 ? 0x64 : 0x00)
            << "after round " << round << ", " << toggles << " runs said they toggled";
        before[700] = now[700];
    }
    EXPECT_GT(toggles, 0) << "no instance toggled";
}

}  // namespace
