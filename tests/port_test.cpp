// The built Linux port, copied into a folder of its own and started from elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "archives.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Row {
    const char* name;
    std::optional<unsigned char> before, after;  // no value: no archive beforehand, an empty one after
    const char* output;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Port : public ::testing::TestWithParam<Row> {};

TEST_P(Port, TogglesTheArchiveBesideItself) {
    const Row& row = GetParam();
    const fs::path top = FreshFolder("quorvane-port-");
    const fs::path home = top / u8"Host Игры", elsewhere = top / "elsewhere";
    fs::create_directories(home);
    fs::create_directories(elsewhere);
    fs::copy_file(QUORVANE_PORT, home / "quorvane");
    if (row.before) WriteFile(home / "preload.big", Archive(4096, row.before));

    const std::string command = "cd '" + elsewhere.string() + "' && '" + (home / "quorvane").string() +
                                "' preload.big --restore > '" + (top / "out").string() + "'";
    const int status = std::system(command.c_str());

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadText(top / "out"), row.output);
    EXPECT_TRUE(fs::is_regular_file(home / "preload.big"));
    EXPECT_EQ(ReadFile(home / "preload.big"), row.after ? Archive(4096, row.after) : Bytes{});
    EXPECT_FALSE(fs::exists(elsewhere / "preload.big")) << "used the current directory";
    fs::remove_all(top);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Port,
    ::testing::Values(Row{"Installed", 0x00, 0x64, "Quorvane: Popups uninstalled\n"},
                      Row{"Uninstalled", 0x64, 0x00, ""}, Row{"OtherValue", 0x41, 0x41, ""},
                      Row{"NoArchive", {}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Kills and crowds ----------------------------------------------------------------------

// Starts the port with its output discarded, once the gate (a pipe) is closed if one is given.
pid_t Spawn(const fs::path& tool, const int* gate = nullptr) {
    const pid_t child = fork();
    if (child == 0) {
        char open;
        if (gate) {
            close(gate[1]);
            if (read(gate[0], &open, 1) < 0) _exit(126);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execl(tool.c_str(), tool.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

class Crowd : public ::testing::Test {
protected:
    void SetUp() override {
        home = FreshFolder("quorvane-crowd-");
        fs::copy_file(QUORVANE_PORT, home / "quorvane");
    }
    void TearDown() override { fs::remove_all(home); }
    fs::path home;
};

TEST_F(Crowd, KilledAtAnyMomentChangesNothingButTheMarker) {
    constexpr int Kills = 50;
    Bytes before = RandomArchive(256 << 20, 0x00);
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
    int changed = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        const pid_t child = Spawn(home / "quorvane");
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
        const Bytes now = ReadFile(home / "preload.big");
        ASSERT_TRUE(Intact(now, before)) << "after kill " << kill;
        changed += now[700] != before[700];
        before[700] = now[700];
    }
    std::cout << "survived " << Kills << " kills during runs of " << std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()
              << " ms; the marker had changed before " << changed << " of them\n";
}

TEST_F(Crowd, SeveralAtOnceNeverCorruptAndAllEnd) {
    constexpr int Rounds = 10, Instances = 8;
    Bytes before = RandomArchive(4 << 20, 0x64);
    WriteFile(home / "preload.big", before);

    for (int round = 0; round < Rounds; ++round) {
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < Instances; ++i) children.push_back(Spawn(home / "quorvane", gate));
        close(gate[0]);
        close(gate[1]);  // all start at once
        for (const pid_t child : children) {
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an instance did not end well";
        }
        const Bytes now = ReadFile(home / "preload.big");
        ASSERT_TRUE(Intact(now, before)) << "after round " << round;
        EXPECT_TRUE(now[700] == 0x00 || now[700] == 0x64);
        before[700] = now[700];
    }
}

}  // namespace
