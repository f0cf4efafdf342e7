// Windows entry: a GUI-subsystem program with no window of its own; the notice box is all a
// user ever sees.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "app_title.h"
#include "marker_toggle.h"

namespace {

// The folder holding the running executable, without the file name; empty if it cannot be had.
std::wstring AppFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        // A name that fills the buffer was cut short: ask again with more room.
        path.resize(path.size() * 2);
    }
    const auto separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos) return {};
    path.resize(separator);
    // A drive root keeps the separator that ends it: "C:\".
    if (path.ends_with(L':')) path += L'\\';
    return path;
}

struct FreeModule {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};

// user32 is loaded only to show the box: a silent run then starts and ends as fast as a program
// that does nothing, where loading it would cost more than the run itself under Wine. It is a
// known DLL, so it always comes from the system.
void ShowNotice(std::string_view text) {
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule> user32(LoadLibraryW(L"user32.dll"));
    const auto messageBox =
        user32 ? reinterpret_cast<decltype(&MessageBoxW)>(
                     reinterpret_cast<void*>(GetProcAddress(user32.get(), "MessageBoxW")))
               : nullptr;
    if (!messageBox) return;
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        static_cast<int>(wide.size()));
    messageBox(nullptr, wide.c_str(), L"" QUORVANE_TITLE, MB_OK);
}

}  // namespace

// Arguments are not read; every start does the same.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Without a folder the archive path would fall back to the current drive's root.
    const std::wstring folder = AppFolder();
    if (!folder.empty()) RunMarkerToggle(folder, ShowNotice);
    return 0;
}
