// Windows entry: a GUI-subsystem program with no window of its own; the notice box is all a
// user ever sees. Built without exceptions: nothing here or in the run can throw.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <type_traits>

#include "app_title.h"
#include "system_platform.h"
#include "whole_rewrite.h"

namespace quorvane {
namespace {

// The folder holding the running executable, without the file name; null if it cannot be had.
Text AppFolder() {
    Text path;
    DWORD length = 0;
    for (DWORD size = MAX_PATH;; size *= 2) {
        path.reset(static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t))));
        if (!path) return path;
        length = GetModuleFileNameW(nullptr, path.get(), size);
        if (length == 0) return nullptr;
        // A name that fills the buffer was cut short: ask again with more room.
        if (length < size) break;
        if (size >= 32768) return nullptr;
    }
    wchar_t* separator = path.get() + length;
    while (separator != path.get() && *separator != L'\\') --separator;
    if (*separator != L'\\') return nullptr;
    // A drive root keeps the separator that ends it: "C:\".
    if (separator != path.get() && separator[-1] == L':') ++separator;
    *separator = L'\0';
    return path;
}

// The tool lives in the host's folder, where mod loaders leave DLLs named like the system's
// (version.dll, dinput8.dll, winmm.dll): every DLL loaded from here on, and every DLL those
// pull in, comes from the system folder alone. Windows 7 without its update lacks the call.
void KeepDllSearchInSystemFolder() {
    using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD);
    const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories) setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

struct FreeModule {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};

// user32 is loaded only to show the box: a silent run then starts and ends as fast as a program
// that does nothing, where loading it would cost more than the run itself under Wine.
HMODULE LoadUser32() {
    const HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Where the flag is unknown (Windows 7 without the update) the plain load is just as safe:
    // user32 is a known DLL, always taken from the system.
    if (!user32 && GetLastError() == ERROR_INVALID_PARAMETER) return LoadLibraryW(L"user32.dll");
    return user32;
}

void ShowNotice(const wchar_t* text) {
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule> user32(LoadUser32());
    const auto messageBox =
        user32 ? reinterpret_cast<decltype(&MessageBoxW)>(
                     reinterpret_cast<void*>(GetProcAddress(user32.get(), "MessageBoxW")))
               : nullptr;
    if (messageBox) messageBox(nullptr, text, L"" QUORVANE_TITLE, MB_OK);
}

}  // namespace
}  // namespace quorvane

// Arguments are not read; every start does the same. The exit status is for launchers and
// scripts: 0 once the archive was read and written back whole (toggled or left as it was), 1
// when it could not be, or when there was none (the empty one the run leaves says the folder
// was the wrong one).
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace quorvane;
    KeepDllSearchInSystemFolder();
    // Without a folder the archive path would fall back to the current drive's root.
    const Text folder = AppFolder();
    if (!folder) return 1;
    SystemPlatform platform;
    SystemMemory memory;
    // The run has closed the archive and freed its buffer by now: a box left open for the whole
    // game holds neither.
    const RewriteResult result = RunMarkerToggle(folder.get(), platform, platform, memory);
    if (result.outcome == RewriteOutcome::Uninstalled) ShowNotice(NoticeUninstalled);
    return WentThrough(result.outcome) ? 0 : 1;
}
