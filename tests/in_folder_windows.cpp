// The special files a test makes under Windows file access: under Wine, by Unix commands.
#include "in_folder.h"

#include "win32.h"

bool OpensForWriting(const fs::path& path) {
    return static_cast<bool>(OwnFile(
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)));
}

// The Unix path of a file under Wine; empty on Windows itself.
std::wstring UnixPath(const fs::path& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    const char* name = unixName ? unixName(path.c_str()) : nullptr;
    if (!name) return {};
    const std::string utf8(name);
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), static_cast<int>(wide.size()));
    return wide;
}

// Wine finds a FIFO only by listing its folder.
bool Exists(const fs::path& path) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

// Runs a Unix shell command under Wine for what a Windows program cannot make (immutable
// files, FIFOs, links to devices); whether it succeeded. Wine gives no handle to wait on for a
// Unix program: the command says that it is done, and how it ended, in a file of its own. The
// command quotes with single quotes only, as Wine passes it to the shell within double quotes.
bool RunUnix(const std::wstring& command) {
    static int runs = 0;
    wchar_t temporary[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, temporary) == 0) return false;
    const fs::path said = fs::path(temporary) / (L"quorvane-unix-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                                 std::to_wstring(++runs));
    const std::wstring told = UnixPath(said);
    if (told.empty()) return false;
    std::wstring line = L"/bin/sh -c \"" + command + L"; echo $? > '" + told + L".new'; mv '" + told + L".new' '" +
                        told + L"'\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    const Handle process(started.hProcess), thread(started.hThread);
    // A loaded machine may take a while; past that, it is a failure.
    const ULONGLONG deadline = GetTickCount64() + 120'000;
    while (!Exists(said)) {
        if (GetTickCount64() > deadline) {
            ADD_FAILURE() << "the Unix command did not end in 120 s";
            return false;
        }
        Sleep(10);
    }
    std::string status;
    std::getline(std::ifstream(said), status);
    DeleteFileW(said.c_str());
    return status == "0";
}

bool MakeSymlink(const fs::path& target, const fs::path& link) {
    // Wine says yes and makes nothing: look.
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) && Exists(link))
        return true;
    return !UnixPath(link).empty() &&
           RunUnix(L"/bin/ln -s '" + UnixPath(target) + L"' '" + UnixPath(link) + L"'") && Exists(link);
}

bool MakeLinkToDevice(const fs::path& link) {
    return !UnixPath(link).empty() &&
           RunUnix(L"/bin/ln -s /dev/zero '" + UnixPath(link) + L"'") && Exists(link);
}

bool MakeFifo(const fs::path& path) {
    return !UnixPath(path).empty() &&
           RunUnix(L"/usr/bin/mkfifo '" + UnixPath(path) + L"'") && Exists(path);
}

// Wine deletes neither a FIFO nor a link to a device, and hangs removing a folder that holds
// one of them or any symbolic link.
bool RemoveSpecial(const fs::path& path) {
    return RunUnix(L"/bin/rm '" + UnixPath(path) + L"'") && !Exists(path);
}
