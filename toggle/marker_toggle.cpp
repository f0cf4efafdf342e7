#include "marker_toggle.h"

#include <fstream>
#include <limits>
#include <new>
#include <span>
#include <system_error>

namespace {

// Formed anew for each use, by plain concatenation: a drive root keeps its own separator
// and gets the suffix's as well.
std::filesystem::path ArchivePath(const std::filesystem::path& appFolder) {
    return appFolder.native() + std::filesystem::path::string_type(ArchiveSuffix);
}

std::unique_ptr<std::iostream> OpenArchive(const std::filesystem::path& path) {
    constexpr auto readWrite = std::ios::in | std::ios::out | std::ios::binary;
    auto file = std::make_unique<std::fstream>(path, readWrite);
    if (!file->is_open()) {
        // Reading and writing never creates; appending creates without truncating, even when
        // another run has just created the archive.
        std::ofstream(path, std::ios::out | std::ios::app | std::ios::binary);
        file->open(path, readWrite);
    }
    if (!file->is_open()) return nullptr;
    return file;
}

std::optional<std::uintmax_t> ArchiveSize(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    return size;
}

// Flushes and closes; false when something written did not reach the file.
bool Close(std::unique_ptr<std::iostream>& archive) {
    const bool written = static_cast<bool>(archive->flush());
    archive.reset();
    return written;
}

// The archive buffer is aligned to the page: the file system copies the archive into it page for
// page, a third faster than into the 16-byte offset that plain new gives large blocks.
constexpr std::align_val_t BufferAlignment{4096};

struct FreeBuffer {
    void operator()(unsigned char* bytes) const { ::operator delete[](bytes, BufferAlignment); }
};
using Buffer = std::unique_ptr<unsigned char[], FreeBuffer>;

// Null when the memory cannot be had. Not zero-filled: only a buffer the read filled is used.
Buffer AllocateBuffer(std::int32_t length) {
    return Buffer(static_cast<unsigned char*>(
        ::operator new[](static_cast<std::size_t>(length), BufferAlignment, std::nothrow)));
}

// Toggles the marker in place; true when 0x00 became 0x64. An archive too short to hold the
// marker, or any other value there, is left as it is.
bool ToggleMarker(std::span<unsigned char> archive) {
    if (archive.size() <= static_cast<std::size_t>(MarkerOffset)) return false;
    unsigned char& marker = archive[MarkerOffset];
    if (marker == MarkerUninstalled) {
        marker = MarkerInstalled;
        return false;
    }
    if (marker == MarkerInstalled) {
        marker = MarkerUninstalled;
        return true;
    }
    return false;
}

}  // namespace

ArchiveIo StandardArchiveIo() { return {OpenArchive, ArchiveSize}; }

void RunMarkerToggle(const std::filesystem::path& appFolder, const Notice& showNotice,
                     const ArchiveIo& io) {
    auto archive = io.open(ArchivePath(appFolder));
    if (!archive) return;

    // Nothing is decided or written unless the whole archive was read: a buffer that is not
    // the archive must never be written over it.
    const auto size = io.sizeOf(ArchivePath(appFolder));
    if (!size || *size > static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max()))
        return;
    const auto length = static_cast<std::int32_t>(*size);
    const Buffer buffer = AllocateBuffer(length);
    if (!buffer) return;

    archive->read(reinterpret_cast<char*>(buffer.get()), length);
    if (archive->gcount() != length) return;
    if (!Close(archive)) return;

    const bool uninstalled = ToggleMarker({buffer.get(), static_cast<std::size_t>(length)});

    // Every byte goes back, changed or not, at the length that was read; the second opening
    // does not truncate, so the archive keeps its length.
    archive = io.open(ArchivePath(appFolder));
    if (!archive) return;
    archive->write(reinterpret_cast<const char*>(buffer.get()), length);
    if (!Close(archive)) return;

    // Told only once the change has been written back in full.
    if (uninstalled) showNotice(NoticeUninstalled);
}
