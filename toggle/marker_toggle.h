// The contract between the marker toggle and the platform entries in shell/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string_view>

// ---- What the toggle is given ----------------------------------------------

// By the platform entry: shows one text to the user and returns once it has been dismissed.
using Notice = std::function<void(std::string_view text)>;

// What the run needs of the file system, all on the archive path. The product's is the
// standard library's (StandardArchiveIo); tests give one that fails on purpose.
struct ArchiveIo {
    // Opens for reading and writing as raw bytes, created empty when absent, never truncated;
    // null when it cannot be opened.
    std::function<std::unique_ptr<std::iostream>(const std::filesystem::path&)> open;
    // The size in bytes, asked of the file system by path; empty when it cannot be had.
    std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)> sizeOf;
};

// ---- What the toggle provides ----------------------------------------------

// The archive's name, joined to the application folder by plain concatenation.
#ifdef _WIN32
inline constexpr std::wstring_view ArchiveSuffix = L"\\preload.big";
#else
inline constexpr std::string_view ArchiveSuffix = "/preload.big";
#endif

inline constexpr std::int32_t MarkerOffset = 700;
inline constexpr unsigned char MarkerUninstalled = 0x64;
inline constexpr unsigned char MarkerInstalled = 0x00;
inline constexpr std::string_view NoticeUninstalled = "Popups uninstalled";

// The standard library's file system.
ArchiveIo StandardArchiveIo();

// Toggles the marker byte of appFolder's archive once and writes the archive back at its own
// length. The notice is shown only after 0x64 has been written back in full. Reports nothing:
// a step that fails ends the run without a notice, and no byte but the marker ever changes.
void RunMarkerToggle(const std::filesystem::path& appFolder, const Notice& showNotice,
                     const ArchiveIo& io = StandardArchiveIo());
