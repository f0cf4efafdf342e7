// Quorvane.exe as a user meets it: started in a prepared folder, watched for windows, its box
// read and answered. Plain Win32, so it runs the same on Windows as under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// File handles fail as INVALID_HANDLE_VALUE, not null.
Handle OwnFile(HANDLE file) { return Handle(file == INVALID_HANDLE_VALUE ? nullptr : file); }

Bytes Archive(std::optional<unsigned char> marker) {
    Bytes bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 13);
    if (marker) bytes[700] = *marker;
    return bytes;
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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
    Handle process;
    DWORD id = 0;
};

Process Start(const fs::path& tool, const std::wstring& arguments, const fs::path& directory) {
    std::wstring command = L"\"" + tool.native() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(tool.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.c_str(), &startup, &started))
        return {};
    CloseHandle(started.hThread);
    return {Handle(started.hProcess), started.dwProcessId};
}

bool Ended(const Process& run, DWORD milliseconds = 0) {
    return WaitForSingleObject(run.process.get(), milliseconds) == WAIT_OBJECT_0;
}

// Watches the process until it shows a window or ends; the window, or null once it has ended.
HWND FirstWindow(const Process& run) {
    for (int polls = 0; polls < 20000 / 5; ++polls) {
        if (const auto shown = WindowsOf(run.id); !shown.empty()) return shown.front();
        if (Ended(run)) return WindowsOf(run.id).empty() ? nullptr : WindowsOf(run.id).front();
        Sleep(5);
    }
    ADD_FAILURE() << "neither a window nor the end of the process within 20 s";
    return nullptr;
}

// A fresh folder with a non-ASCII name holding the tool, and another one to start it from that
// holds a decoy archive.
class Started : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        top = fs::temp_directory_path() / (L"quorvane-exe-" + std::to_wstring(random()));
        home = top / L"Игры 日本" / L"Host";
        elsewhere = top / L"elsewhere";
        fs::create_directories(home);
        fs::create_directories(elsewhere);
        fs::copy_file(Tool(), home / L"Quorvane.exe");
        WriteFile(elsewhere / L"preload.big", Archive(0x00));
    }
    void TearDown() override {
        EXPECT_EQ(ReadFile(elsewhere / L"preload.big"), Archive(0x00)) << "used the current directory";
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    Process StartTool(const std::wstring& arguments = L"") {
        Process run = Start(home / L"Quorvane.exe", arguments, elsewhere);
        EXPECT_TRUE(run.process) << "CreateProcess failed: " << GetLastError();
        return run;
    }

    fs::path top, home, elsewhere;
};

// ---- The box ----------------------------------------------------------------------------

class Box : public Started, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(Box, SaysPopupsUninstalledOnceWrittenAndEndsOnOk) {
    WriteFile(home / L"preload.big", Archive(0x00));
    const Process run = StartTool(GetParam());
    ASSERT_TRUE(run.process);

    const HWND box = FirstWindow(run);
    ASSERT_NE(box, nullptr) << "no box was shown";
    EXPECT_EQ(WindowsOf(run.id).size(), 1u) << "more than the box is on screen";
    EXPECT_EQ(ClassOf(box), L"#32770");
    EXPECT_EQ(TextOf(box), L"Quorvane");
    EXPECT_EQ(ReadFile(home / L"preload.big"), Archive(0x64)) << "the box came before the write";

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
    EXPECT_TRUE(Ended(run, 10000)) << "still running after OK";
    EXPECT_EQ(ReadFile(home / L"preload.big"), Archive(0x64));
}

INSTANTIATE_TEST_SUITE_P(Arguments, Box, ::testing::Values(L"", L"preload.big /restore --help"));

// ---- Silent runs ------------------------------------------------------------------------

struct Row {
    const char* name;
    std::optional<unsigned char> before, after;  // no value: no archive before, an empty one after
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Silent : public Started, public ::testing::WithParamInterface<Row> {};

TEST_P(Silent, ShowsNoWindowAndEnds) {
    const Row& row = GetParam();
    if (row.before) WriteFile(home / L"preload.big", Archive(row.before));
    const Process run = StartTool(L"--uninstall");
    ASSERT_TRUE(run.process);

    EXPECT_EQ(FirstWindow(run), nullptr) << "a window was shown";
    EXPECT_TRUE(Ended(run, 10000));
    EXPECT_TRUE(fs::is_regular_file(home / L"preload.big"));
    EXPECT_EQ(ReadFile(home / L"preload.big"), row.after ? Archive(row.after) : Bytes{});
}

INSTANTIATE_TEST_SUITE_P(Archives, Silent,
                         ::testing::Values(Row{"Uninstalled", 0x64, 0x00}, Row{"OtherValue", 0x41, 0x41},
                                           Row{"NoArchive", {}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Started, ArchiveHeldByAnotherProgramIsLeftAloneSilently) {
    WriteFile(home / L"preload.big", Archive(0x00));
    {
        const Handle held = OwnFile(CreateFileW((home / L"preload.big").c_str(), GENERIC_READ | GENERIC_WRITE,
                                                0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        const Process run = StartTool();
        ASSERT_TRUE(run.process);

        EXPECT_EQ(FirstWindow(run), nullptr) << "a window was shown";
        EXPECT_TRUE(Ended(run, 10000));
    }
    EXPECT_EQ(ReadFile(home / L"preload.big"), Archive(0x00));
}

}  // namespace
