// What Windows file access adds: share modes, the open file's own state, the close's answer,
// read-only archives, drive roots and the tool's buffer; and sparse archives of 2 GiB and more.
#include "in_folder.h"

#include <fstream>
#include <limits>
#include <vector>

#include "win32.h"

namespace {

// Where the whole rewrite ships, on Windows file access: sparse archives of 4 GiB and a page,
// 2 GiB and just under, all zeros. The first two are too long for the run and are left alone
// (cut to 32 bits, the first would look like 4096 bytes). The third is toggled where the 32-bit
// process can have the buffer. Nothing else ever changes. Elsewhere the fake platform's size
// rows hold the rule.
class Sparse : public InFolder, public ::testing::WithParamInterface<std::uintmax_t> {};
const char* const SparseNames[] = {"Of4GiBAndAPage", "Of2GiB", "JustUnder2GiB"};

TEST_P(Sparse, ChangesTheMarkerAtMost) {
    const std::uintmax_t size = GetParam();
    const bool tooLarge = size > static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max());
    std::ofstream(ArchiveIn(folder)).close();
    fs::resize_file(ArchiveIn(folder), size);

    const Result result = Run(folder);

    EXPECT_EQ(fs::file_size(ArchiveIn(folder)), size);
    // What was never written reads as zeros to the end; a run that wrote would show in the first
    // 16 MiB, so that is all of a too-large archive that is looked at.
    std::ifstream archive(ArchiveIn(folder), std::ios::binary);
    std::vector<char> chunk(16 << 20);
    std::uintmax_t offset = 0, nonZero = 0;
    char marker = 0;
    while ((archive.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || archive.gcount() > 0) &&
           !(tooLarge && offset > 0)) {
        for (std::streamsize i = 0; i < archive.gcount(); ++i) {
            if (offset + i == MarkerOffset) marker = chunk[i];
            else if (chunk[i] != 0) ++nonZero;
        }
        offset += static_cast<std::uintmax_t>(archive.gcount());
    }
    if (!tooLarge) {
        EXPECT_EQ(offset, size);
    }
    EXPECT_EQ(nonZero, 0u);
    if (tooLarge) {
        EXPECT_EQ(result.outcome, Outcome::TooLarge);
        EXPECT_EQ(marker, 0x00) << "an archive of 2 GiB or more was changed";
    } else {
        // A 32-bit process may find no 2 GiB in one piece for the buffer.
        EXPECT_TRUE(result.outcome == Outcome::Uninstalled || result.outcome == Outcome::NoMemory);
    }
    EXPECT_TRUE(marker == 0x00 || marker == 0x64);
}

INSTANTIATE_TEST_SUITE_P(Archive, Sparse,
                         ::testing::Values((std::uintmax_t{1} << 32) + 4096, std::uintmax_t{1} << 31,
                                           (std::uintmax_t{1} << 31) - 1),
                         [](const auto& info) { return SparseNames[info.index]; });

// ---- Windows file semantics ----------------------------------------------------------------

// Wine running as root opens read-only files for writing all the same; there the file is made
// immutable on the Unix side instead. Returns false when it cannot be made read-only at all.
bool SetReadOnly(const fs::path& path, bool readOnly) {
    const auto attributes = readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    SetFileAttributesW(path.c_str(), attributes);
    if (OpensForWriting(path) == readOnly) {
        RunUnix(L"/usr/bin/chattr " + std::wstring(readOnly ? L"+i" : L"-i") + L" '" + UnixPath(path) + L"'");
        // An immutable file keeps its attributes: set them again once it is mutable.
        SetFileAttributesW(path.c_str(), attributes);
    }
    return OpensForWriting(path) != readOnly;
}

// Another program's handle on the archive, taken at the first opening or at the second.
struct Holder {
    const char* name;
    DWORD access, share;
    bool toggled;  // whether the run may go ahead beside it
};

void PrintTo(const Holder& holder, std::ostream* out) { *out << holder.name; }

class HeldArchive : public InFolder, public ::testing::WithParamInterface<std::tuple<Holder, int>> {};

TEST_P(HeldArchive, IsToggledOnlyBesideReadersThatShareWriting) {
    const auto& [holder, atOpening] = GetParam();
    WriteFile(ArchiveIn(folder), Archive(4096, 0x00));
    struct Holding : SystemPlatform {
        Holder holder;
        int atOpening = 0, openings = 0;
        Handle held;
        Opening OpenPath(const wchar_t* path, Access access) override {
            if (++openings == atOpening) {
                held = OwnFile(CreateFileW(path, holder.access, holder.share, nullptr, OPEN_EXISTING, 0, nullptr));
                EXPECT_TRUE(held) << "the holder could not open the archive: " << GetLastError();
            }
            return SystemPlatform::OpenPath(path, access);
        }
    } platform;
    platform.holder = holder;
    platform.atOpening = atOpening;

    const Result result = Run(folder, platform);
    platform.held.reset();

    const bool toggled = holder.toggled;
    EXPECT_EQ(result.outcome, toggled ? Outcome::Uninstalled : atOpening == 1 ? Outcome::NotOpened : Outcome::NotWritten);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), Archive(4096, toggled ? 0x64 : 0x00)) << "every byte must be kept";
    if (!toggled) {
        EXPECT_EQ(result.error, Error{ERROR_SHARING_VIOLATION}) << "not the system's reason";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archive, HeldArchive,
    ::testing::Combine(
        ::testing::Values(Holder{"ReaderSharingReading", GENERIC_READ, FILE_SHARE_READ, false},
                          Holder{"ReaderSharingReadingAndWriting", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
                          // Opening for writing alone would get past this one: it must not, nor truncate.
                          Holder{"ReaderSharingWritingOnly", GENERIC_READ, FILE_SHARE_WRITE, false},
                          Holder{"ReaderSharingNothing", GENERIC_READ, 0, false},
                          Holder{"WriterSharingEverything", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false}),
        ::testing::Values(1, 2)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == 1 ? "AtTheRead" : "AtTheWrite");
    });

// While the run holds the archive, others may read it and nobody may write it.
TEST_F(InFolder, WhileOpenOthersMayReadButNotWrite) {
    WriteFile(ArchiveIn(folder), Archive(4096, 0x00));
    SystemPlatform platform;
    bool created = false;
    // The whole rewrite's first opening, then each of the shared ones that read. One that only
    // tells which file a name holds reads nothing, and keeps nobody out.
    for (const std::optional<Access> access : {std::optional<Access>{}, std::optional{Access::ReadWrite},
                                               std::optional{Access::ReadOnly}, std::optional{Access::ReadAfresh}}) {
        File archive = access ? platform.Open(ArchiveIn(folder).c_str(), *access).file
                              : platform.OpenOrCreate(ArchiveIn(folder).c_str(), created).file;
        ASSERT_TRUE(archive);
        const auto opens = [&](DWORD rights) {
            return static_cast<bool>(OwnFile(CreateFileW(ArchiveIn(folder).c_str(), rights,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                         OPEN_EXISTING, 0, nullptr)));
        };
        EXPECT_TRUE(opens(GENERIC_READ));
        EXPECT_FALSE(opens(GENERIC_WRITE));
        EXPECT_EQ(archive.Close(), 0u);
    }
}

// Every field of the state is the open file's own: the volume, both halves of the file index,
// the size and the last write, set apart from the creation time.
TEST_F(InFolder, StateIsTheOpenFilesOwn) {
    const fs::path archive = ArchiveIn(folder);
    WriteFile(archive, Archive(4096, 0x00));
    {
        const Handle stamp = OwnFile(CreateFileW(archive.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
        const FILETIME written{0x12345678, 0x01C23456}, created{0x11111111, 0x01B00000};
        ASSERT_TRUE(SetFileTime(stamp.get(), &created, nullptr, &written));
    }
    SystemPlatform platform;
    File opened = platform.Open(archive.c_str(), Access::ReadOnly).file;
    ArchiveState state;
    ASSERT_EQ(opened.StateOf(state), 0u);
    const Handle own = OwnFile(CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(own.get(), &info));
    EXPECT_EQ(opened.Close(), 0u);

    EXPECT_EQ(state.volume, info.dwVolumeSerialNumber);
    EXPECT_EQ(state.file, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow);
    EXPECT_EQ(state.size, 4096u);
    // Only Windows tells these apart: Wine keeps no creation time of its own (it gives the last
    // write), and its file indexes fit in their low half (NTFS's carry a sequence number high).
    EXPECT_EQ(state.lastWrite, std::int64_t{0x01C23456} << 32 | 0x12345678);
    EXPECT_EQ(state.lastWriteFraction, 0);
}

// Wine's CloseHandle reports success even where the system lost what was written, so no run
// under Wine can show a failed close: here the platform must at least pass on the system's
// answer, and a close of nothing is the one failure Wine gives.
TEST_F(InFolder, CloseReportsTheSystemsAnswer) {
    WriteFile(ArchiveIn(folder), Archive(4096, 0x00));
    struct Closing : SystemPlatform {
        using SystemPlatform::Close;
    } platform;
    const HANDLE handle = CreateFileW(ArchiveIn(folder).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const auto file = reinterpret_cast<File::Handle>(handle);
    EXPECT_EQ(platform.Close(file), 0u);
    EXPECT_EQ(platform.Close(file), Error{ERROR_INVALID_HANDLE}) << "a close that the system refused was reported as done";
}

// The Windows tool's buffer: zeros, writable to its last byte.
TEST(Memory, BufferIsZerosToItsEnd) {
    SystemMemory memory;
    for (const std::int32_t length : {0, 1, 4096, (64 << 20) + 1}) {
        unsigned char* const bytes = memory.Allocate(length);
        ASSERT_NE(bytes, nullptr) << length;
        EXPECT_TRUE(std::all_of(bytes, bytes + length, [](unsigned char byte) { return byte == 0; })) << length;
        std::fill_n(bytes, length, 0xA5);
        memory.Free(bytes, length);
    }
}

TEST_F(InFolder, ReadOnlyArchiveIsLeftAlone) {
    WriteFile(ArchiveIn(folder), Archive(4096, 0x00));
    if (!SetReadOnly(ArchiveIn(folder), true)) GTEST_SKIP() << "the archive cannot be made read-only here";

    const Result result = Run(folder);

    const bool undone = SetReadOnly(ArchiveIn(folder), false);
    EXPECT_EQ(result.outcome, Outcome::NotOpened);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), Archive(4096, 0x00));
    EXPECT_EQ(result.error, Error{ERROR_ACCESS_DENIED});
    EXPECT_TRUE(undone);
}

// A drive letter mapped to a scratch folder (subst on Windows; the test prefix under Wine)
// gives a folder text that ends in its separator: "Q:\" and then "\preload.big".
TEST_F(InFolder, DriveRoot) {
    const char* drive = std::getenv("QUORVANE_TEST_DRIVE");
    if (!drive) GTEST_SKIP() << "QUORVANE_TEST_DRIVE names no drive";
    const fs::path root = std::string(drive) + "\\";
    WriteFile(root / "preload.big", Archive(701, 0x00));

    Run(root);

    EXPECT_EQ(ReadFile(root / "preload.big"), Archive(701, 0x64));
    EXPECT_EQ(last.outcome, Outcome::Uninstalled);
    fs::remove(root / "preload.big");
}

}  // namespace
