// Quorvane.exe as a user meets it: started in a prepared folder, watched for windows, its box
// read and answered. Plain Win32, so it runs the same on Windows as under Wine.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archives.h"
#include "win32.h"

namespace fs = std::filesystem;

namespace {

// The tool under test lies beside this program.
fs::path Tool() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return fs::path(self).parent_path() / L"Quorvane.exe";
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::wstring TextOf(HWND window) {
    std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
    text.resize(GetWindowTextW(window, text.data(), static_cast<int>(text.size())));
    return text;
}

struct Search {
    DWORD process;  // 0: any
    std::vector<HWND> found;
};

BOOL CALLBACK CollectVisible(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if ((search.process == 0 || owner == search.process) && IsWindowVisible(window))
        search.found.push_back(window);
    return TRUE;
}

// The visible top-level windows of a process.
std::vector<HWND> WindowsOf(DWORD process) {
    Search search{process, {}};
    EnumWindows(CollectVisible, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The visible controls of a window.
std::vector<HWND> ControlsOf(HWND window) {
    Search search{0, {}};
    EnumChildWindows(window, CollectVisible, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct Process {
    Handle process, thread;
    DWORD id = 0;
};

// Started with the given creation flags (CREATE_SUSPENDED, say); empty when it cannot be.
Process Start(const fs::path& tool, const std::wstring& arguments, const fs::path& directory, DWORD flags = 0) {
    std::wstring command = L"\"" + tool.native() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(tool.c_str(), command.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        directory.c_str(), &startup, &started))
        return {};
    return {Handle(started.hProcess), Handle(started.hThread), started.dwProcessId};
}

// How long Wine may take to start or end a program, or to show or take away its box, on a
// machine as loaded as any: past it, the wait is a failure.
constexpr DWORD Patience = 120'000;

bool Ended(const Process& run, DWORD milliseconds = 0) {
    return WaitForSingleObject(run.process.get(), milliseconds) == WAIT_OBJECT_0;
}

DWORD ExitCodeOf(const Process& run) {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(run.process.get(), &code);
    return code;
}

// Watches the process until it shows a window or ends; the window, or null once it has ended.
HWND FirstWindow(const Process& run) {
    for (DWORD polls = 0; polls < Patience / 5; ++polls) {
        if (const auto shown = WindowsOf(run.id); !shown.empty()) return shown.front();
        if (Ended(run)) return WindowsOf(run.id).empty() ? nullptr : WindowsOf(run.id).front();
        Sleep(5);
    }
    ADD_FAILURE() << "neither a window nor the end of the process within " << Patience / 1000 << " s";
    return nullptr;
}

// A fresh folder with a non-ASCII name holding the tool, and another one to start it from that
// holds a decoy archive.
class Started : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_THROW({
            top = FreshFolder("quorvane-exe-");
            home = top / L"Игры 日本" / L"Host";
            elsewhere = top / L"elsewhere";
            fs::create_directories(home);
            fs::create_directories(elsewhere);
            fs::copy_file(Tool(), home / L"Quorvane.exe");
        }) << "the test's own folders could not be made";
        WriteFile(elsewhere / L"preload.big", Archive(4096, 0x00));
        ready = true;
    }
    void TearDown() override {
        if (ready) {
            EXPECT_EQ(ReadFile(elsewhere / L"preload.big"), Archive(4096, 0x00)) << "used the current directory";
        }
        std::error_code ignored;
        if (!top.empty()) fs::remove_all(top, ignored);
    }

    Process StartTool(const std::wstring& arguments = L"") {
        Process run = Start(home / L"Quorvane.exe", arguments, elsewhere);
        EXPECT_TRUE(run.process) << "CreateProcess failed: " << GetLastError();
        return run;
    }

    fs::path top, home, elsewhere;
    bool ready = false;
};

// ---- The box ----------------------------------------------------------------------------

class Box : public Started, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(Box, SaysPopupsUninstalledOnceWrittenAndEndsOnOk) {
    WriteFile(home / L"preload.big", Archive(4096, 0x00));
    const Process run = StartTool(GetParam());
    ASSERT_TRUE(run.process);

    const HWND box = FirstWindow(run);
    ASSERT_NE(box, nullptr) << "no box was shown";
    EXPECT_EQ(WindowsOf(run.id).size(), 1u) << "more than the box is on screen";
    EXPECT_EQ(ClassOf(box), L"#32770");
    EXPECT_EQ(TextOf(box), L"Quorvane");
    EXPECT_EQ(ReadFile(home / L"preload.big"), Archive(4096, 0x64)) << "the box came before the write";

    std::vector<std::wstring> texts, buttons;
    HWND ok = nullptr;
    for (const HWND control : ControlsOf(box)) {
        if (ClassOf(control) == L"Button") {
            buttons.push_back(TextOf(control));
            if (GetDlgCtrlID(control) == IDOK) ok = control;
        } else if (ClassOf(control) == L"Static" && !TextOf(control).empty()) {
            texts.push_back(TextOf(control));
        }
    }
    EXPECT_EQ(texts, std::vector<std::wstring>{L"Popups uninstalled"});
    EXPECT_EQ(buttons, std::vector<std::wstring>{L"OK"});
    ASSERT_NE(ok, nullptr) << "the one button is not OK";
    // A box without an icon may still hold an empty icon control.
    if (const HWND icon = GetDlgItem(box, 1088)) {
        EXPECT_EQ(SendMessageW(icon, STM_GETICON, 0, 0), 0) << "the box shows an icon";
    }

    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    EXPECT_TRUE(Ended(run, Patience)) << "still running after OK";
    EXPECT_EQ(ExitCodeOf(run), 0u);
    EXPECT_EQ(ReadFile(home / L"preload.big"), Archive(4096, 0x64));
}

INSTANTIATE_TEST_SUITE_P(Arguments, Box, ::testing::Values(L"", L"preload.big /restore --help"));

// The box may stay up for the whole game. By then the archive is written back and closed, and
// its buffer given back: a large archive costs no memory while the box waits.
TEST_F(Started, BoxHoldsNeitherTheArchiveNorItsBuffer) {
    constexpr std::uintmax_t Large = std::uintmax_t{256} << 20;
    WriteFile(home / L"preload.big", Archive(4096, 0x00));
    fs::resize_file(home / L"preload.big", Large);
    const Process run = StartTool();
    ASSERT_TRUE(run.process);

    const HWND box = FirstWindow(run);
    ASSERT_NE(box, nullptr) << "no box was shown";
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    ASSERT_TRUE(K32GetProcessMemoryInfo(run.process.get(), &memory, sizeof memory)) << GetLastError();
    // Nobody else may write it while it is open: the tool has it open no longer.
    const bool closed = static_cast<bool>(OwnFile(CreateFileW((home / L"preload.big").c_str(), GENERIC_READ | GENERIC_WRITE,
                                                              0, nullptr, OPEN_EXISTING, 0, nullptr)));
    const Bytes head = [&] {
        Bytes bytes(701);
        std::ifstream(home / L"preload.big", std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), 701);
        return bytes;
    }();
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(Ended(run, Patience)) << "still running after OK";

    EXPECT_LT(memory.WorkingSetSize, SIZE_T{64} << 20) << "the buffer is held while the box is up";
    EXPECT_LT(memory.PagefileUsage, SIZE_T{64} << 20) << "the buffer is held while the box is up";
    EXPECT_TRUE(closed) << "the archive is held open while the box is up";
    EXPECT_EQ(head[700], 0x64) << "the box came before the write";
    EXPECT_EQ(fs::file_size(home / L"preload.big"), Large);
}

// ---- Silent runs ------------------------------------------------------------------------

struct Row {
    const char* name;
    std::optional<unsigned char> before, after;  // no value: no archive before, an empty one after
    DWORD exitCode;  // 1 where there was no archive: a launcher is told it was the wrong folder
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Silent : public Started, public ::testing::WithParamInterface<Row> {};

TEST_P(Silent, ShowsNoWindowAndEnds) {
    const Row& row = GetParam();
    if (row.before) WriteFile(home / L"preload.big", Archive(4096, row.before));
    const Process run = StartTool(L"--uninstall");
    ASSERT_TRUE(run.process);

    EXPECT_EQ(FirstWindow(run), nullptr) << "a window was shown";
    EXPECT_TRUE(Ended(run, Patience));
    EXPECT_EQ(ExitCodeOf(run), row.exitCode);
    EXPECT_TRUE(fs::is_regular_file(home / L"preload.big"));
    EXPECT_EQ(ReadFile(home / L"preload.big"), row.after ? Archive(4096, row.after) : Bytes{});
}

INSTANTIATE_TEST_SUITE_P(Archives, Silent,
                         ::testing::Values(Row{"Uninstalled", 0x64, 0x00, 0}, Row{"OtherValue", 0x41, 0x41, 0},
                                           Row{"LowValue", 0x07, 0x07, 0}, Row{"NoArchive", {}, {}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The empty archive the first start leaves is no archive of the host's: a second start, and any
// after it, tell a launcher the folder is the wrong one as the first did.
TEST_F(Started, EveryStartInTheWrongFolderFails) {
    for (int start = 1; start <= 2; ++start) {
        const Process run = StartTool();
        ASSERT_TRUE(run.process);
        EXPECT_TRUE(Ended(run, Patience));
        EXPECT_EQ(ExitCodeOf(run), 1u) << "start " << start;
        EXPECT_EQ(ReadFile(home / L"preload.big"), Bytes{}) << "start " << start;
    }
}

TEST_F(Started, ArchiveHeldByAnotherProgramIsLeftAloneSilently) {
    WriteFile(home / L"preload.big", Archive(4096, 0x00));
    {
        const Handle held = OwnFile(CreateFileW((home / L"preload.big").c_str(), GENERIC_READ | GENERIC_WRITE,
                                                0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        const Process run = StartTool();
        ASSERT_TRUE(run.process);

        EXPECT_EQ(FirstWindow(run), nullptr) << "a window was shown";
        EXPECT_TRUE(Ended(run, Patience));
        EXPECT_EQ(ExitCodeOf(run), 1u) << "the archive could not be toggled";
    }
    EXPECT_EQ(ReadFile(home / L"preload.big"), Archive(4096, 0x00));
}

// ---- Where it lies ------------------------------------------------------------------------

// Drive Q: is a scratch folder mapped for the tests (subst on Windows), named by
// QUORVANE_TEST_DRIVE: the tool there finds "Q:\" and the archive at "Q:\\preload.big".
TEST_F(Started, AtADriveRoot) {
    const char* drive = std::getenv("QUORVANE_TEST_DRIVE");
    if (!drive) GTEST_SKIP() << "QUORVANE_TEST_DRIVE names no drive";
    const fs::path root = std::string(drive) + "\\";
    fs::copy_file(Tool(), root / L"Quorvane.exe", fs::copy_options::overwrite_existing);
    WriteFile(root / L"preload.big", Archive(4096, 0x64));

    const Process run = Start(root / L"Quorvane.exe", L"", elsewhere);
    ASSERT_TRUE(run.process);
    EXPECT_EQ(FirstWindow(run), nullptr);
    EXPECT_TRUE(Ended(run, Patience));

    EXPECT_EQ(ReadFile(root / L"preload.big"), Archive(4096, 0x00));
    fs::remove(root / L"preload.big");
    fs::remove(root / L"Quorvane.exe");
}

// Windows starts no program whose path is MAX_PATH long or longer (Wine neither, even by its
// \\?\ name): this is as long as it gets, and just fits the first buffer for the tool's own name.
TEST_F(Started, AtTheLongestPathWindowsStarts) {
    const std::wstring name = L"\\Quorvane.exe";
    const fs::path deep = home / std::wstring(MAX_PATH - 1 - home.native().size() - 1 - name.size(), L'x');
    fs::create_directories(deep);
    const fs::path tool = deep.native() + name;
    ASSERT_EQ(tool.native().size(), MAX_PATH - 1u);
    fs::copy_file(Tool(), tool);
    WriteFile(deep / L"preload.big", Archive(4096, 0x64));

    const Process run = Start(tool, L"", elsewhere);
    ASSERT_TRUE(run.process) << "CreateProcess failed: " << GetLastError();
    EXPECT_EQ(FirstWindow(run), nullptr);
    EXPECT_TRUE(Ended(run, Patience));

    EXPECT_EQ(ReadFile(deep / L"preload.big"), Archive(4096, 0x00));
}

// ---- DLLs beside it ----------------------------------------------------------------------

// The DLLs planted beside the tool, as the build names them (tests/CMakeLists.txt), which is
// also where Wine is told to prefer them.
std::vector<std::wstring> PlantedNames() {
    std::vector<std::wstring> names;
    std::wistringstream listed(fs::path(QUORVANE_PLANTED).wstring());
    for (std::wstring name; std::getline(listed, name, L',');) names.push_back(name);
    return names;
}

TEST_F(Started, LoadsNoDllFromItsFolder) {
    ASSERT_FALSE(PlantedNames().empty());
    for (const std::wstring& name : PlantedNames())
        fs::copy_file(Tool().parent_path() / L"planted.dll", home / (name + L".dll"));
    // Wine takes its own DLLs over any beside a program only when told to prefer those, in the
    // environment it was started with (tests/CMakeLists.txt). Seen to work on this process first.
    SetDllDirectoryW(home.c_str());
    FreeLibrary(LoadLibraryW(L"dinput8.dll"));
    SetDllDirectoryW(nullptr);
    ASSERT_TRUE(fs::remove(home / L"dinput8.dll.loaded")) << "a planted DLL does not load even where it may";
    WriteFile(home / L"preload.big", Archive(4096, 0x00));

    {
        const Process run = StartTool();
        const HWND box = FirstWindow(run);
        EXPECT_NE(box, nullptr) << "no box was shown";
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(Ended(run, Patience));
    }
    {
        const Process run = StartTool();
        EXPECT_EQ(FirstWindow(run), nullptr);
        EXPECT_TRUE(Ended(run, Patience));
    }

    EXPECT_EQ(ReadFile(home / L"preload.big"), Archive(4096, 0x00));
    for (const std::wstring& name : PlantedNames())
        EXPECT_FALSE(fs::exists(home / (name + L".dll.loaded"))) << fs::path(name).string()
                                                                 << ".dll was loaded from the tool's folder";
}

// ---- Kills and crowds ----------------------------------------------------------------------

TEST_F(Started, KilledAtAnyMomentChangesNothingButTheMarker) {
    constexpr int Kills = 25;
    Bytes before = RandomArchive(256 << 20, 0x64);
    WriteFile(home / L"preload.big", before);

    // One whole silent run tells how long a run takes.
    const ULONGLONG start = GetTickCount64();
    {
        const Process run = StartTool();
        ASSERT_TRUE(Ended(run, Patience));
    }
    const auto whole = static_cast<unsigned>(GetTickCount64() - start);
    const Bytes after = ReadFile(home / L"preload.big");
    before[700] = 0x00;
    ASSERT_TRUE(Intact(after, before));
    ASSERT_EQ(after[700], 0x00);

    std::mt19937 random(7);
    std::uniform_int_distribution<unsigned> moment(0, whole * 6 / 5);
    for (int kill = 0; kill < Kills; ++kill) {
        const Process run = StartTool();
        Sleep(moment(random));
        TerminateProcess(run.process.get(), 1);
        ASSERT_TRUE(Ended(run, Patience));
        // A kill may come before the write-back or in it. The write-back puts back the bytes
        // that were read, so whatever part of it reached the archive leaves one of the two
        // values, and every other byte and the length as they were.
        Bytes now = ReadFile(home / L"preload.big");
        ASSERT_EQ(now.size(), before.size()) << "after kill " << kill;
        ASSERT_TRUE(now[700] == 0x00 || now[700] == 0x64) << "after kill " << kill << ": " << int{now[700]};
        now[700] = before[700];
        ASSERT_TRUE(now == before) << "a byte other than the marker changed after kill " << kill;
    }
}

TEST_F(Started, SeveralAtOnceNeverCorruptAndAllEnd) {
    constexpr int Rounds = 5, Instances = 6;
    Bytes before = RandomArchive(4 << 20, 0x64);
    WriteFile(home / L"preload.big", before);

    for (int round = 0; round < Rounds; ++round) {
        // Made suspended and then let go together, so that they start at one moment.
        std::vector<Process> runs;
        for (int i = 0; i < Instances; ++i) {
            runs.push_back(Start(home / L"Quorvane.exe", L"", elsewhere, CREATE_SUSPENDED));
            ASSERT_TRUE(runs.back().process) << "CreateProcess failed: " << GetLastError();
        }
        for (const Process& run : runs) ResumeThread(run.thread.get());

        // Any box that one of them shows is answered; all must end.
        const ULONGLONG deadline = GetTickCount64() + Patience;
        for (const Process& run : runs) {
            while (!Ended(run, 5) && GetTickCount64() < deadline)
                for (const Process& other : runs)
                    for (const HWND box : WindowsOf(other.id)) PostMessageW(box, WM_COMMAND, IDOK, 0);
            EXPECT_TRUE(Ended(run)) << "an instance did not end";
        }

        const Bytes now = ReadFile(home / L"preload.big");
        ASSERT_TRUE(Intact(now, before)) << "after round " << round;
        EXPECT_TRUE(now[700] == 0x00 || now[700] == 0x64);
        before[700] = now[700];
    }
}

}  // namespace
