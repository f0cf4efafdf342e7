// The toggle run on real files in a fresh folder, and on an in-memory archive whose every step
// can be made to fail. Runs natively and, cross-compiled, on Windows file semantics.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archives.h"
#include "marker_toggle.h"
#include "system_platform.h"

#ifdef _WIN32
#include "win32.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace fs = std::filesystem;
using namespace quorvane;

namespace {

using NativeString = std::basic_string<NativeChar>;

#ifdef _WIN32
using TestMemory = SystemMemory;
#else
// The whole rewrite's buffer where no tool takes one: zeros from the C heap.
struct TestMemory : Memory {
    unsigned char* Allocate(std::int32_t length) override {
        return static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(std::max(length, std::int32_t{1})), 1));
    }
    void Free(unsigned char* bytes, std::int32_t) override { std::free(bytes); }
};
#endif

fs::path ArchiveIn(const fs::path& folder) { return folder.native() + fs::path::string_type(ArchiveSuffix); }

// A fresh folder for each test, removed afterwards.
class InFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_THROW(folder = FreshFolder("quorvane-test-")) << "the test's own folder could not be made";
    }
    void TearDown() override {
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }

    // Toggles appFolder's archive through the system's own file access.
    Result Run(const fs::path& appFolder) {
        SystemPlatform platform;
        return Run(appFolder, platform);
    }
    Result Run(const fs::path& appFolder, Platform& platform) {
        TestMemory memory;
        last = inPlace ? RunMarkerToggleInPlace(ArchiveIn(appFolder).c_str(), platform)
                       : RunMarkerToggle(appFolder.c_str(), platform, memory);
        return last;
    }

    bool inPlace = false;  // the Linux port's toggle instead of the whole rewrite

    fs::path folder;
    Result last{Outcome::NotOpened};  // what the latest run returned
};

// ---- What a test makes on each platform ------------------------------------------------

#ifdef _WIN32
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
#else
bool MakeSymlink(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error;
}

bool MakeLinkToDevice(const fs::path& link) { return MakeSymlink("/dev/zero", link); }

bool MakeFifo(const fs::path& path) { return mkfifo(path.c_str(), 0644) == 0; }

bool RemoveSpecial(const fs::path& path) { return fs::remove(path); }
#endif

// ---- Real files --------------------------------------------------------------------------

struct Row {
    const char* name;
    std::size_t length;
    std::optional<unsigned char> before, after;
    Outcome outcome;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The whole rewrite everywhere; on Linux the port's toggle in place as well.
#ifdef _WIN32
const auto Runs = ::testing::Values(false);
#else
const auto Runs = ::testing::Bool();
#endif

std::string RunName(bool inPlace) { return inPlace ? "InPlace" : ""; }

class Toggle : public InFolder, public ::testing::WithParamInterface<std::tuple<Row, bool>> {};

TEST_P(Toggle, ChangesOnlyTheMarkerAndTellsAfterWriting) {
    const Row& row = std::get<0>(GetParam());
    inPlace = std::get<1>(GetParam());
    WriteFile(ArchiveIn(folder), Archive(row.length, row.before));
    // Dated in the past, so that a write now would show.
    const auto dated = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(ArchiveIn(folder), dated);

    const Result result = Run(folder);

    const Bytes expected = Archive(row.length, row.after);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), expected);
    if (inPlace && row.before == row.after) {
        EXPECT_EQ(fs::last_write_time(ArchiveIn(folder)), dated) << "written though nothing changed";
    }
    EXPECT_EQ(result.outcome, row.outcome);
    EXPECT_EQ(result.marker, row.before);
    EXPECT_EQ(result.now, row.after) << "what the archive holds now";
    EXPECT_EQ(result.error, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, Toggle,
    ::testing::Combine(::testing::Values(Row{"Uninstalled", 4096, 0x64, 0x00, Outcome::Restored},
                      Row{"Installed", 4096, 0x00, 0x64, Outcome::Uninstalled},
                      Row{"OtherValue", 4096, 0x41, 0x41, Outcome::LeftAlone},
                      Row{"HighBitValue", 4096, 0xE4, 0xE4, Outcome::LeftAlone},
                      Row{"Exactly700Bytes", 700, {}, {}, Outcome::NoMarker},
                      Row{"Exactly701BytesInstalled", 701, 0x00, 0x64, Outcome::Uninstalled},
                      Row{"Exactly701BytesUninstalled", 701, 0x64, 0x00, Outcome::Restored},
                      Row{"Empty", 0, {}, {}, Outcome::NoMarker}),
    Runs),
    [](const auto& info) { return std::get<0>(info.param).name + RunName(std::get<1>(info.param)); });

TEST_F(InFolder, TwoRunsBringTheArchiveBack) {
    const Bytes original = Archive(4096, 0x00);
    WriteFile(ArchiveIn(folder), original);

    EXPECT_EQ(Run(folder).outcome, Outcome::Uninstalled);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), Archive(4096, 0x64));
    EXPECT_EQ(Run(folder).outcome, Outcome::Restored);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), original);
}

// The whole rewrite leaves an empty archive where there was none, as the Windows tool always
// has, and says that it made it; the toggle in place makes nothing.
TEST_F(InFolder, AbsentArchive) {
    EXPECT_EQ(Run(folder).outcome, Outcome::Created) << "the exe would say the archive was there";
    EXPECT_TRUE(fs::is_regular_file(ArchiveIn(folder)));
    EXPECT_EQ(fs::file_size(ArchiveIn(folder)), 0u);
    EXPECT_EQ(Run(folder).outcome, Outcome::NoMarker) << "the empty archive was there this time";

    fs::remove(ArchiveIn(folder));
    inPlace = true;
    EXPECT_EQ(Run(folder).outcome, Outcome::NotOpened);
    EXPECT_FALSE(fs::exists(ArchiveIn(folder)));
#ifndef _WIN32
    EXPECT_EQ(last.error, Absent);
#endif
}

TEST_F(InFolder, DirectoryNamedLikeTheArchiveIsLeftAlone) {
    fs::create_directory(ArchiveIn(folder));

    EXPECT_EQ(Run(folder).outcome, Outcome::NotOpened);

    EXPECT_TRUE(fs::is_directory(ArchiveIn(folder)));
    EXPECT_TRUE(fs::is_empty(ArchiveIn(folder)));
}

class FolderNamed : public InFolder, public ::testing::WithParamInterface<const char8_t*> {};

TEST_P(FolderNamed, IsFoundAndToggled) {
    const fs::path named = (folder / GetParam()).make_preferred();
    ASSERT_NO_THROW(fs::create_directories(named)) << "the test's folder could not be made";
    WriteFile(ArchiveIn(named), Archive(4096, 0x00));

    Run(named);

    EXPECT_EQ(ReadFile(ArchiveIn(named)), Archive(4096, 0x64));
    EXPECT_EQ(last.outcome, Outcome::Uninstalled);
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderNamed,
                         ::testing::Values(u8"Program Files (x86)/My Host", u8"Игры/日本 ñ"));

// As at a drive root: the suffix's separator follows the folder's own.
TEST_F(InFolder, FolderEndingInASeparatorGetsTheArchiveBesideIt) {
    const fs::path appFolder = folder.native() + fs::path::preferred_separator;
    WriteFile(folder / "preload.big", Archive(4096, 0x00));

    Run(appFolder);

    EXPECT_EQ(ReadFile(folder / "preload.big"), Archive(4096, 0x64));
    EXPECT_EQ(last.outcome, Outcome::Uninstalled);
}

// Looking changes nothing and makes nothing, whatever it finds.
TEST_F(InFolder, InspectingReadsTheMarkerAndChangesNothing) {
    SystemPlatform platform;
    for (const std::uint8_t marker : {0x64, 0x00, 0x41}) {
        WriteFile(ArchiveIn(folder), Archive(4096, marker));
        const Result result = InspectMarker(ArchiveIn(folder).c_str(), platform);
        EXPECT_EQ(result.outcome, Outcome::LeftAlone);
        EXPECT_EQ(result.marker, marker);
        EXPECT_EQ(ReadFile(ArchiveIn(folder)), Archive(4096, marker));
    }
    WriteFile(ArchiveIn(folder), Archive(700, {}));
    EXPECT_EQ(InspectMarker(ArchiveIn(folder).c_str(), platform).outcome, Outcome::NoMarker);

    fs::remove(ArchiveIn(folder));
    EXPECT_EQ(InspectMarker(ArchiveIn(folder).c_str(), platform).outcome, Outcome::NotOpened);
    EXPECT_FALSE(fs::exists(ArchiveIn(folder))) << "looking made an archive";
}

// ---- Odd and hostile archives ------------------------------------------------------------

TEST_F(InFolder, FolderLongerThanMaxPath) {
    fs::path deep = folder;
    while (deep.native().size() <= 300) deep /= u8"Program Files (x86) áñ";
    ASSERT_NO_THROW(fs::create_directories(deep)) << "the test's folder could not be made";
    WriteFile(ArchiveIn(deep), Archive(4096, 0x00));

    Run(deep);

    EXPECT_EQ(ReadFile(ArchiveIn(deep)), Archive(4096, 0x64));
    EXPECT_EQ(last.outcome, Outcome::Uninstalled);
    // Removing a whole tree lists folders, which fails on long paths on Windows: go back up
    // one by one.
    fs::remove(ArchiveIn(deep));
    for (; deep != folder; deep = deep.parent_path()) fs::remove(deep);
}

TEST_F(InFolder, SymbolicLinkIsFollowedToItsTarget) {
    const fs::path target = folder / "real archive.big";
    WriteFile(target, Archive(4096, 0x00));
    if (!MakeSymlink(target, ArchiveIn(folder))) GTEST_SKIP() << "no symbolic links here";

    Run(folder);

    EXPECT_EQ(ReadFile(target), Archive(4096, 0x64));
    EXPECT_EQ(last.outcome, Outcome::Uninstalled);
    EXPECT_TRUE(RemoveSpecial(ArchiveIn(folder)));
}

// A link to nothing is no archive: only a name that holds nothing at all gets the Windows
// tool's empty archive, so the link's target is not made.
TEST_F(InFolder, LinkToNothingIsNoArchive) {
    // Wine lists no link to nothing: the link is made to a file, which then goes.
    const fs::path target = folder / "gone.big";
    WriteFile(target, Archive(4096, 0x00));
    if (!MakeSymlink(target, ArchiveIn(folder))) GTEST_SKIP() << "no symbolic links here";
    fs::remove(target);
    SystemPlatform platform;

    EXPECT_EQ(Run(folder, platform).outcome, Outcome::NotOpened) << "taken for a folder without an archive";

#ifndef _WIN32
    EXPECT_EQ(last.error, LinkToNothing);
#endif
    EXPECT_FALSE(fs::exists(target)) << "the link's target was made";
    WriteFile(target, {});
    EXPECT_TRUE(RemoveSpecial(ArchiveIn(folder)));
}

// The run must end, and turn down what is not a file: nothing of it is read or written.
TEST_F(InFolder, FifoIsLeftAlone) {
    if (!MakeFifo(ArchiveIn(folder))) GTEST_SKIP() << "no FIFOs here";
    EXPECT_EQ(Run(folder).outcome, Outcome::NotOpened);
    EXPECT_EQ(last.error, NotAFile);
    EXPECT_TRUE(RemoveSpecial(ArchiveIn(folder)));
}

TEST_F(InFolder, LinkToADeviceIsLeftAlone) {
    if (!MakeLinkToDevice(ArchiveIn(folder))) GTEST_SKIP() << "no devices here";
    EXPECT_EQ(Run(folder).outcome, Outcome::NotOpened);
    EXPECT_EQ(last.error, NotAFile);
    EXPECT_TRUE(RemoveSpecial(ArchiveIn(folder)));
}

// Another program that makes the archive grow or shrink, by the bytes given, between the size
// query and the read. On Windows the run's opening keeps it from writing at all; elsewhere the
// run reads what there is, finds a shortfall or another size at the second opening, and writes
// nothing.
class ChangingSize : public InFolder, public ::testing::WithParamInterface<int> {};

TEST_P(ChangingSize, IsLeftAsTheOtherProgramMadeIt) {
    const int change = GetParam();
    WriteFile(ArchiveIn(folder), Archive(4096, 0x00));
    struct Resizing : SystemPlatform {
        int change = 0;
        bool resized = false;
        Error SizeByPath(const NativeChar* path, std::uint64_t& size) override {
            const Error sized = SystemPlatform::SizeByPath(path, size);
            std::error_code error;
            fs::resize_file(path, 4096 + change, error);
            resized = !error;
            return sized;
        }
    } platform;
    platform.change = change;

    const Result result = Run(folder, platform);

#ifdef _WIN32
    EXPECT_FALSE(platform.resized) << "another program wrote the archive while the run read it";
    EXPECT_EQ(result.outcome, Outcome::Uninstalled);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), Archive(4096, 0x64));
#else
    // What the change left: the first bytes, then zeros where it grew.
    ASSERT_TRUE(platform.resized);
    Bytes expected = Archive(4096, 0x00);
    expected.resize(4096 + change);
    EXPECT_EQ(result.outcome, change < 0 ? Outcome::NotRead : Outcome::Changed);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), expected);
#endif
}

INSTANTIATE_TEST_SUITE_P(Archive, ChangingSize, ::testing::Values(-96, 4096));

// Another program that replaces the archive (an updater renaming a newer one over it) or
// rewrites a byte of it in place, at a moment of the run. What it made is kept byte for byte,
// untold: the run writes only into the archive it read, unchanged since, and the toggle in
// place, which can look after its write, tells only where the archive at the path is the one
// it wrote.
enum class Moment {
    AtTheSize,       // between the first opening and the size query
    BeforeTheWrite,  // before the second opening, or in place before the look that precedes the write
    AfterTheWrite,   // in place, between the write and the look at the path
};

struct Meanwhile {
    const char* name;
    Moment moment;
    bool rewrite;  // one byte rewritten, the last write a few seconds on; else a rename over it
    bool byTheToggleInPlace;
};

void PrintTo(const Meanwhile& row, std::ostream* out) { *out << row.name; }

class ChangedMeanwhile : public InFolder, public ::testing::WithParamInterface<Meanwhile> {};

TEST_P(ChangedMeanwhile, KeepsWhatTheOtherProgramMade) {
    const Meanwhile& row = GetParam();
    inPlace = row.byTheToggleInPlace;
    WriteFile(ArchiveIn(folder), Archive(4096, 0x00));
    Bytes newer = row.rewrite ? Archive(4096, 0x00) : RandomArchive(row.moment == Moment::AtTheSize ? 2048 : 8192, 0x00);
    if (row.rewrite) newer[2000] ^= 0xFF;
    struct Changing : SystemPlatform {
        const Meanwhile* row = nullptr;
        const Bytes* newer = nullptr;
        fs::path folder;
        int openings = 0, states = 0;
        bool changed = false;
        void Change(const NativeChar* path) {
            const fs::path archive = path;
            std::error_code error;
            if (row->rewrite) {
                const auto written = fs::last_write_time(archive);
                std::fstream file(archive, std::ios::binary | std::ios::in | std::ios::out);
                file.seekp(2000).put(static_cast<char>((*newer)[2000]));
                file.close();
                fs::last_write_time(archive, written + std::chrono::seconds(5), error);
                changed = file.good() && !error;
            } else {
                WriteFile(folder / "preload.new", *newer);
                fs::rename(folder / "preload.new", archive, error);
                changed = !error;
            }
        }
        const NativeChar* path = nullptr;
        Opening OpenPath(const NativeChar* opened, Access access) override {
            path = opened;
            if (++openings == 2 && row->moment == Moment::BeforeTheWrite && !row->byTheToggleInPlace) Change(opened);
            return SystemPlatform::OpenPath(opened, access);
        }
        Error StateOf(File::Handle file, ArchiveState& state) override {
            if (++states == 2 && row->moment == Moment::BeforeTheWrite && row->byTheToggleInPlace) Change(path);
            return SystemPlatform::StateOf(file, state);
        }
        Error SizeByPath(const NativeChar* sized, std::uint64_t& size) override {
            if (row->moment == Moment::AtTheSize) Change(sized);
            return SystemPlatform::SizeByPath(sized, size);
        }
        Error WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* bytes, std::int32_t length) override {
            const Error written = SystemPlatform::WriteAt(file, offset, bytes, length);
            if (row->moment == Moment::AfterTheWrite) Change(path);
            return written;
        }
    } platform;
    platform.row = &row;
    platform.newer = &newer;
    platform.folder = folder;

    const Result result = Run(folder, platform);
    std::error_code ignored;
    fs::remove(folder / "preload.new", ignored);

#ifdef _WIN32
    if (row.moment == Moment::AtTheSize) {
        // The run's opening shares neither writing nor deleting: nobody can change it then.
        EXPECT_FALSE(platform.changed) << "another program changed the archive while the run held it";
        EXPECT_EQ(result.outcome, Outcome::Uninstalled);
        EXPECT_EQ(ReadFile(ArchiveIn(folder)), Archive(4096, 0x64));
        return;
    }
#endif
    ASSERT_TRUE(platform.changed);
    EXPECT_EQ(result.outcome, Outcome::Changed);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), newer) << "the newer archive was overwritten";
}

const Meanwhile MeanwhileRows[] = {
    {"RenamedOverAtTheSize", Moment::AtTheSize, false, false},
    {"RenamedOverBeforeTheWrite", Moment::BeforeTheWrite, false, false},
    {"RewrittenInPlaceBeforeTheWrite", Moment::BeforeTheWrite, true, false},
#ifndef _WIN32
    {"RenamedOverAtTheSizeInPlace", Moment::AtTheSize, false, true},
    {"RenamedOverBeforeTheWriteInPlace", Moment::BeforeTheWrite, false, true},
    {"RewrittenInPlaceBeforeTheWriteInPlace", Moment::BeforeTheWrite, true, true},
    {"RenamedOverAfterTheWriteInPlace", Moment::AfterTheWrite, false, true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Archive, ChangedMeanwhile, ::testing::ValuesIn(MeanwhileRows),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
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
    for (const Access access : {Access::ReadWriteOrCreate, Access::ReadWrite, Access::ReadOnly}) {
        File archive = platform.Open(ArchiveIn(folder).c_str(), access).file;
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
#else
// ---- Linux file semantics ------------------------------------------------------------------

// Every field of the state is the open file's own: device, inode, size, and its last write's
// seconds and nanoseconds, set apart from each other and from the last status change.
TEST_F(InFolder, StateIsTheOpenFilesOwn) {
    const fs::path archive = ArchiveIn(folder);
    WriteFile(archive, Archive(4096, 0x00));
    const timespec times[2] = {{1'000'000'000, 123'456'789}, {1'000'000'000, 987'654'321}};
    ASSERT_EQ(utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);
    SystemPlatform platform;
    File opened = platform.Open(archive.c_str(), Access::ReadOnly).file;
    ArchiveState state;
    ASSERT_EQ(opened.StateOf(state), 0u);
    EXPECT_EQ(opened.Close(), 0u);
    struct stat status;
    ASSERT_EQ(stat(archive.c_str(), &status), 0);

    EXPECT_EQ(state.volume, status.st_dev);
    EXPECT_EQ(state.file, status.st_ino);
    EXPECT_EQ(state.size, 4096u);
    EXPECT_EQ(state.lastWrite, 1'000'000'000);
    EXPECT_EQ(state.lastWriteFraction, 987'654'321);
}

// Sparse archives of 1 GiB, 3 GiB and 4 GiB and a page, all holes: the toggle in place writes
// the one byte at any size, so no limit of 2 GiB, no length cut to 32 bits, and no hole filled
// but the block that now holds the marker.
class SparseInPlace : public InFolder, public ::testing::WithParamInterface<std::uintmax_t> {
protected:
    SparseInPlace() { inPlace = true; }
};
const char* const SparseInPlaceNames[] = {"Of1GiB", "Of3GiB", "Of4GiBAndAPage"};

TEST_P(SparseInPlace, ChangesTheMarkerAndFillsNoHole) {
    const std::uintmax_t size = GetParam();
    std::ofstream(ArchiveIn(folder)).close();
    fs::resize_file(ArchiveIn(folder), size);
    SystemPlatform platform;

    const Result result = Run(folder, platform);

    struct stat status;
    ASSERT_EQ(stat(ArchiveIn(folder).c_str(), &status), 0);
    EXPECT_EQ(result.outcome, Outcome::Uninstalled);
    EXPECT_EQ(static_cast<std::uintmax_t>(status.st_size), size);
    EXPECT_LE(status.st_blocks * 512, status.st_blksize) << "holes were filled";
    const Bytes head = [&] {
        Bytes bytes(1 << 20);
        std::ifstream(ArchiveIn(folder), std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), 1 << 20);
        return bytes;
    }();
    Bytes expected(1 << 20);
    expected[MarkerOffset] = MarkerUninstalled;
    EXPECT_EQ(head, expected);
    EXPECT_EQ(last.outcome, Outcome::Uninstalled);
}

INSTANTIATE_TEST_SUITE_P(Archive, SparseInPlace,
                         ::testing::Values(std::uintmax_t{1} << 30, std::uintmax_t{3} << 30,
                                           (std::uintmax_t{1} << 32) + 4096),
                         [](const auto& info) { return SparseInPlaceNames[info.index]; });

// A file-size limit below the archive's length: the write-back fails, untold, instead of the
// signal ending the process; bytes past the limit keep their value.
TEST_F(InFolder, FileSizeLimitFailsTheWriteBack) {
    const Bytes before = RandomArchive(64 << 10, 0x00);
    WriteFile(ArchiveIn(folder), before);
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{32 << 10, 32 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        SystemPlatform platform;
        TestMemory memory;
        const Result result = RunMarkerToggle(folder.c_str(), platform, memory);
        _exit(result.outcome == Outcome::NotWritten ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(Intact(ReadFile(ArchiveIn(folder)), before));
}
#endif

// ---- Every step failing in turn ----------------------------------------------------------

// An in-memory archive that counts what the run does to it and fails where it is told to, with
// Fault as the system's reason, or EndedEarly for a short read. Each opening's handle is its
// number, from 1.
constexpr Error Fault = 5;

struct FakePlatform : Platform, Memory {
    Bytes bytes = Archive(4096, 0x00);
    std::optional<std::uint64_t> size;  // what the archive says its size is; the true size if unset
    std::optional<std::uint64_t> sizeByPath;  // what the size query reports, if not that
    ArchiveState state{0x1234, 42, 0, 1000};  // what the open archive says of itself, but its size
    void (*meanwhile)(ArchiveState&) = nullptr;  // what differs from the state query given on
    int meanwhileFrom = 2;                         // (the second: the whole rewrite's second opening)
    bool sizeFails = false, allocationFails = false;
    bool removedAtTheWrite = false;  // the path names nothing once the first write is made
    bool sizeFailsAfterTheWrite = false;  // the size by path cannot be had once a write is made
    int failingOpening = 0, failingState = 0;  // that opening, or that state query, fails (from 1)
    int failingClose = 0;                      // the close of that opening fails
    std::size_t readLimit = SIZE_MAX, writeLimit = SIZE_MAX;

    std::vector<NativeString> paths;
    std::vector<Access> accesses;
    std::vector<std::string> events;  // "open 1", "write 1", "close 1", in the order they came
    std::set<File::Handle> open;      // the openings not closed yet
    int openings = 0, states = 0, openNow = 0, mostOpenAtOnce = 0, buffersNow = 0;
    std::size_t written = 0;
    std::vector<std::pair<std::uint64_t, std::int32_t>> writes;  // offset and length of each
    std::int32_t readLength = -1;
    Bytes buffer;

    Opening OpenPath(const NativeChar* path, Access access) override {
        paths.emplace_back(path);
        accesses.push_back(access);
        if (++openings == failingOpening) return {.error = Fault};
        if (removedAtTheWrite && !writes.empty()) return {.error = Absent};
        events.push_back("open " + std::to_string(openings));
        open.insert(openings);
        mostOpenAtOnce = std::max(mostOpenAtOnce, ++openNow);
        return {.file = File(*this, openings)};
    }
    Error StateOf(File::Handle file, ArchiveState& reported) override {
        EXPECT_TRUE(open.count(file)) << "asked of a closed archive";
        reported = state;
        reported.size = size.value_or(bytes.size());
        if (++states >= meanwhileFrom && meanwhile) meanwhile(reported);
        return states == failingState ? Fault : 0;
    }
    Error SizeByPath(const NativeChar* path, std::uint64_t& reported) override {
        paths.emplace_back(path);
        if (removedAtTheWrite && !writes.empty()) return Absent;
        if (sizeFailsAfterTheWrite && !writes.empty()) return Fault;
        reported = sizeByPath.value_or(size.value_or(bytes.size()));
        return sizeFails ? Fault : 0;
    }
    Error Read(File::Handle file, unsigned char* into, std::int32_t length) override {
        EXPECT_TRUE(open.count(file)) << "read while closed";
        readLength = length;
        const auto n = std::min({static_cast<std::size_t>(length), readLimit, bytes.size()});
        std::copy_n(bytes.begin(), n, into);
        return n == static_cast<std::size_t>(length) ? 0 : EndedEarly;
    }
    Error WriteAt(File::Handle file, std::uint64_t offset, const unsigned char* from, std::int32_t length) override {
        EXPECT_TRUE(open.count(file)) << "written while closed";
        events.push_back("write " + std::to_string(file));
        writes.emplace_back(offset, length);
        const auto n = std::min(static_cast<std::size_t>(length), writeLimit);
        if (bytes.size() < offset + n) bytes.resize(offset + n);
        std::copy_n(from, n, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        written += n;
        return n == static_cast<std::size_t>(length) ? 0 : Fault;
    }
    Error Close(File::Handle file) override {
        EXPECT_TRUE(open.erase(file)) << "closed twice";
        events.push_back("close " + std::to_string(file));
        --openNow;
        return file == failingClose ? Fault : 0;
    }
    unsigned char* Allocate(std::int32_t length) override {
        if (allocationFails || length == std::numeric_limits<std::int32_t>::max()) return nullptr;
        // Not the zeros the contract promises: the run must not rely on them to decide.
        buffer.assign(static_cast<std::size_t>(length), 0x55);
        ++buffersNow;
        return buffer.data();
    }
    void Free(unsigned char* bytes, std::int32_t length) override {
        EXPECT_EQ(bytes, buffer.data());
        EXPECT_EQ(length, static_cast<std::int32_t>(buffer.size()));
        --buffersNow;
    }
};

std::optional<std::uint8_t> MarkerOf(const Bytes& archive) {
    if (archive.size() <= MarkerOffset) return std::nullopt;
    return archive[MarkerOffset];
}

struct Failure {
    const char* name;
    void (*arrange)(FakePlatform&);
    Outcome outcome;
    unsigned char markerAfter;
    std::size_t written;
    Error error = 0;  // the reason the result gives
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

// Runs the toggle given on the fake archive that step arranges, and holds it to what the step
// expects; what it did is left in archive.
void ExpectStep(const Failure& step, decltype(&RunMarkerToggleInPlace) run, FakePlatform& archive,
                bool givenTheArchive) {
    step.arrange(archive);
    const Bytes before = archive.bytes;

    const fs::path folder = fs::path(u8"Игры") / "Host";
    const Result result = run(givenTheArchive ? ArchiveIn(folder).c_str() : folder.c_str(), archive);

    Bytes expected = before;
    if (expected.size() > MarkerOffset) expected[MarkerOffset] = step.markerAfter;
    EXPECT_EQ(result.outcome, step.outcome);
    EXPECT_EQ(archive.bytes, expected);
    EXPECT_EQ(archive.written, step.written);
    EXPECT_EQ(result.error, step.error) << "not the failing step's reason";
    if (WentThrough(step.outcome) || step.outcome == Outcome::Unchecked) {
        EXPECT_EQ(result.now, MarkerOf(expected)) << "what the archive holds now";
    }
    EXPECT_EQ(archive.openNow, 0) << "the archive was left open";
    EXPECT_EQ(archive.buffersNow, 0) << "the buffer was not given back";
    for (const NativeString& path : archive.paths) EXPECT_EQ(path, ArchiveIn(folder).native());
}

class Step : public ::testing::TestWithParam<Failure> {};

TEST_P(Step, FailingLeavesTheArchiveAndTellsNothing) {
    FakePlatform archive;
    const auto whole = [](const NativeChar* appFolder, Platform& platform) {
        return RunMarkerToggle(appFolder, platform, static_cast<FakePlatform&>(platform));
    };
    ExpectStep(GetParam(), whole, archive, false);
    EXPECT_LE(archive.mostOpenAtOnce, 1) << "the two openings overlap";
    // Only the first opening may make the archive.
    if (!archive.accesses.empty()) {
        EXPECT_EQ(archive.accesses.front(), Access::ReadWriteOrCreate);
    }
    if (archive.accesses.size() > 1) {
        EXPECT_EQ(archive.accesses, (std::vector<Access>{Access::ReadWriteOrCreate, Access::ReadWrite}));
    }
    for (const auto& [offset, length] : archive.writes) EXPECT_EQ(offset, 0u) << "not the whole archive";
}

constexpr std::uint64_t Int32Max = std::numeric_limits<std::int32_t>::max();

// Another program writing the archive between the read and the write, as either run finds it
// before writing: resized, or written within the same second or later.
const Failure WrittenMeanwhile[] = {
    {"OtherSizeMeanwhile", [](FakePlatform& a) { a.meanwhile = [](ArchiveState& s) { s.size += 4096; }; },
     Outcome::Changed, 0x00, 0},
    {"WrittenMeanwhile", [](FakePlatform& a) { a.meanwhile = [](ArchiveState& s) { ++s.lastWrite; }; },
     Outcome::Changed, 0x00, 0},
    {"WrittenMeanwhileWithinTheSecond",
     [](FakePlatform& a) { a.meanwhile = [](ArchiveState& s) { ++s.lastWriteFraction; }; }, Outcome::Changed, 0x00, 0},
};

// A run's own rows, and those.
std::vector<Failure> WithWrittenMeanwhile(std::initializer_list<Failure> rows) {
    std::vector<Failure> all(rows);
    all.insert(all.end(), std::begin(WrittenMeanwhile), std::end(WrittenMeanwhile));
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Archive, Step,
    ::testing::ValuesIn(WithWrittenMeanwhile({
        Failure{"NothingFails", [](FakePlatform&) {}, Outcome::Uninstalled, 0x64, 4096},
        Failure{"OtherValueIsRewrittenAsItWas", [](FakePlatform& a) { a.bytes[MarkerOffset] = 0x41; },
                Outcome::LeftAlone, 0x41, 4096},
        Failure{"NoMarkerIsRewrittenAsItWas", [](FakePlatform& a) { a.bytes = Archive(700, {}); }, Outcome::NoMarker,
                0x00, 700},
        Failure{"FirstOpening", [](FakePlatform& a) { a.failingOpening = 1; }, Outcome::NotOpened, 0x00, 0, Fault},
        Failure{"FirstStateQuery", [](FakePlatform& a) { a.failingState = 1; }, Outcome::NotSized, 0x00, 0, Fault},
        Failure{"SizeQuery", [](FakePlatform& a) { a.sizeFails = true; }, Outcome::NotSized, 0x00, 0, Fault},
        Failure{"SizeByPathShorter", [](FakePlatform& a) { a.sizeByPath = 2048; }, Outcome::Changed, 0x00, 0},
        Failure{"SizeByPathLonger", [](FakePlatform& a) { a.sizeByPath = 8192; }, Outcome::Changed, 0x00, 0},
        Failure{"SizeOf2GiB", [](FakePlatform& a) { a.size = Int32Max + 1; }, Outcome::TooLarge, 0x00, 0},
        // Cut to 32 bits, this would be 4096: the archive's true length.
        Failure{"SizeOver4GiB", [](FakePlatform& a) { a.size = (std::uint64_t{1} << 32) + 4096; },
                Outcome::TooLarge, 0x00, 0},
        Failure{"BufferOfLargestSize", [](FakePlatform& a) { a.size = Int32Max; }, Outcome::NoMemory, 0x00, 0},
        Failure{"Allocation", [](FakePlatform& a) { a.allocationFails = true; }, Outcome::NoMemory, 0x00, 0},
        Failure{"ShortRead", [](FakePlatform& a) { a.readLimit = 4000; }, Outcome::NotRead, 0x00, 0, EndedEarly},
        Failure{"ShrankAfterSizeQuery", [](FakePlatform& a) { a.size = 5000; }, Outcome::NotRead, 0x00, 0, EndedEarly},
        Failure{"GrewAfterSizeQuery", [](FakePlatform& a) { a.size = 1000; }, Outcome::Uninstalled, 0x64, 1000},
        Failure{"FirstClose", [](FakePlatform& a) { a.failingClose = 1; }, Outcome::NotRead, 0x00, 0, Fault},
        Failure{"SecondOpening", [](FakePlatform& a) { a.failingOpening = 2; }, Outcome::NotWritten, 0x00, 0, Fault},
        Failure{"SecondStateQuery", [](FakePlatform& a) { a.failingState = 2; }, Outcome::NotWritten, 0x00, 0, Fault},
        // At the second opening, another archive than the one read.
        Failure{"OtherVolumeMeanwhile", [](FakePlatform& a) { a.meanwhile = [](ArchiveState& s) { ++s.volume; }; },
                Outcome::Changed, 0x00, 0},
        Failure{"OtherFileMeanwhile", [](FakePlatform& a) { a.meanwhile = [](ArchiveState& s) { ++s.file; }; },
                Outcome::Changed, 0x00, 0},
        Failure{"ShortWriteBeforeMarker", [](FakePlatform& a) { a.writeLimit = 500; }, Outcome::NotWritten, 0x00, 500, Fault},
        Failure{"ShortWritePastMarker", [](FakePlatform& a) { a.writeLimit = 800; }, Outcome::NotWritten, 0x64, 800, Fault},
        Failure{"SecondClose", [](FakePlatform& a) { a.failingClose = 2; }, Outcome::NotWritten, 0x64, 4096, Fault}})),
    [](const auto& info) { return std::string(info.param.name); });

// The toggle in place: it reads up to the marker byte, writes that one byte only when it
// changes, at any size, and tells only once the archive at the path is the one it wrote.
class StepInPlace : public ::testing::TestWithParam<Failure> {};

TEST_P(StepInPlace, FailingLeavesTheArchiveAndTellsNothing) {
    FakePlatform archive;
    ExpectStep(GetParam(), RunMarkerToggleInPlace, archive, true);
    EXPECT_LE(archive.readLength, 701) << "read past the marker byte";
    for (const auto& write : archive.writes) EXPECT_EQ(write, (std::pair<std::uint64_t, std::int32_t>{700, 1}));
    if (!archive.accesses.empty()) {
        EXPECT_EQ(archive.accesses.front(), Access::ReadWrite);
    }
    // The look at the path afterwards, for its file only.
    if (archive.accesses.size() > 1) {
        EXPECT_EQ(archive.accesses, (std::vector<Access>{Access::ReadWrite, Access::ReadOnly}));
    }
}

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

INSTANTIATE_TEST_SUITE_P(
    Archive, StepInPlace,
    ::testing::ValuesIn(WithWrittenMeanwhile({
        Failure{"NothingFails", [](FakePlatform&) {}, Outcome::Uninstalled, 0x64, 1},
        Failure{"Restored", [](FakePlatform& a) { a.bytes[MarkerOffset] = 0x64; }, Outcome::Restored, 0x00, 1},
        Failure{"OtherValueIsNotWritten", [](FakePlatform& a) { a.bytes[MarkerOffset] = 0x41; }, Outcome::LeftAlone,
                0x41, 0},
        Failure{"NoMarkerIsNotWritten", [](FakePlatform& a) { a.bytes = Archive(700, {}); }, Outcome::NoMarker, 0x00,
                0},
        Failure{"Exactly701Bytes", [](FakePlatform& a) { a.bytes = Archive(701, 0x00); }, Outcome::Uninstalled, 0x64, 1},
        Failure{"Of3GiB", [](FakePlatform& a) { a.size = 3 * GiB; }, Outcome::Uninstalled, 0x64, 1},
        // Cut to 32 bits, this would be 4096.
        Failure{"Over4GiB", [](FakePlatform& a) { a.size = 4 * GiB + 4096; }, Outcome::Uninstalled, 0x64, 1},
        Failure{"FirstOpening", [](FakePlatform& a) { a.failingOpening = 1; }, Outcome::NotOpened, 0x00, 0, Fault},
        Failure{"FirstStateQuery", [](FakePlatform& a) { a.failingState = 1; }, Outcome::NotSized, 0x00, 0, Fault},
        Failure{"SizeQuery", [](FakePlatform& a) { a.sizeFails = true; }, Outcome::NotSized, 0x00, 0, Fault},
        Failure{"SizeByPathShorter", [](FakePlatform& a) { a.sizeByPath = 2048; }, Outcome::Changed, 0x00, 0},
        Failure{"SizeByPathLonger", [](FakePlatform& a) { a.sizeByPath = 8192; }, Outcome::Changed, 0x00, 0},
        Failure{"ShortRead", [](FakePlatform& a) { a.readLimit = 500; }, Outcome::NotRead, 0x00, 0, EndedEarly},
        Failure{"CloseOfALeftAloneArchive",
                [](FakePlatform& a) {
                    a.bytes[MarkerOffset] = 0x41;
                    a.failingClose = 1;
                },
                Outcome::NotRead, 0x41, 0, Fault},
        Failure{"StateQueryBeforeTheWrite", [](FakePlatform& a) { a.failingState = 2; }, Outcome::NotWritten, 0x00, 0, Fault},
        Failure{"Write", [](FakePlatform& a) { a.writeLimit = 0; }, Outcome::NotWritten, 0x00, 0, Fault},
        Failure{"CloseAfterTheWrite", [](FakePlatform& a) { a.failingClose = 1; }, Outcome::NotWritten, 0x64, 1, Fault},
        // After the write: the path names another file now, or none that can be looked at.
        Failure{"PathNamesAnotherFile",
                [](FakePlatform& a) {
                    a.meanwhile = [](ArchiveState& s) { ++s.file; };
                    a.meanwhileFrom = 3;
                },
                Outcome::Changed, 0x64, 1},
        Failure{"PathNamesAFileOnAnotherVolume",
                [](FakePlatform& a) {
                    a.meanwhile = [](ArchiveState& s) { ++s.volume; };
                    a.meanwhileFrom = 3;
                },
                Outcome::Changed, 0x64, 1},
        // Its own write moves the date and may change the size's block count: still its file.
        Failure{"OwnWriteMovesTheDate",
                [](FakePlatform& a) {
                    a.meanwhile = [](ArchiveState& s) { ++s.lastWrite, ++s.lastWriteFraction; };
                    a.meanwhileFrom = 3;
                },
                Outcome::Uninstalled, 0x64, 1},
        // Another program cut or grew it between the look before the write and the write.
        Failure{"CutWhileWritten",
                [](FakePlatform& a) {
                    a.meanwhile = [](ArchiveState& s) { s.size = 500; };
                    a.meanwhileFrom = 3;
                },
                Outcome::Resized, 0x64, 1},
        Failure{"GrownWhileWritten",
                [](FakePlatform& a) {
                    a.meanwhile = [](ArchiveState& s) { s.size += 1; };
                    a.meanwhileFrom = 3;
                },
                Outcome::Resized, 0x64, 1},
        // A check that cannot be made is no change by another program.
        // Gone from its path once the byte went in: another program removed it.
        Failure{"RemovedWhileWritten", [](FakePlatform& a) { a.removedAtTheWrite = true; }, Outcome::Removed, 0x64, 1},
        // A look by path that fails for another reason than the name's absence is no removal.
        Failure{"WriteAndTheSizeByPath",
                [](FakePlatform& a) {
                    a.writeLimit = 0;
                    a.sizeFailsAfterTheWrite = true;
                },
                Outcome::NotWritten, 0x00, 0, Fault},
        Failure{"LookAtThePathAndTheSizeByPath",
                [](FakePlatform& a) {
                    a.failingOpening = 2;
                    a.sizeFailsAfterTheWrite = true;
                },
                Outcome::Unchecked, 0x64, 1, Fault},
        Failure{"StateAfterTheWrite", [](FakePlatform& a) { a.failingState = 3; }, Outcome::Unchecked, 0x64, 1, Fault},
        Failure{"LookAtThePath", [](FakePlatform& a) { a.failingOpening = 2; }, Outcome::Unchecked, 0x64, 1, Fault},
        Failure{"StateAtThePath", [](FakePlatform& a) { a.failingState = 4; }, Outcome::Unchecked, 0x64, 1, Fault},
        // The close says whether the byte was kept at all: it outweighs a check.
        Failure{"CloseAfterTheWriteAndLookAtThePath",
                [](FakePlatform& a) {
                    a.failingOpening = 2;
                    a.failingClose = 1;
                },
                Outcome::NotWritten, 0x64, 1, Fault}})),
    [](const auto& info) { return std::string(info.param.name); });

// The path is looked at while the written archive is still open, so that a file system that
// numbers its files anew each time it meets one still gives the written one its number.
TEST(InPlace, LooksAtThePathBeforeClosingWhatItWrote) {
    FakePlatform archive;
    EXPECT_EQ(RunMarkerToggleInPlace(QUORVANE_NATIVE("Host/preload.big"), archive).outcome,
              Outcome::Uninstalled);
    EXPECT_EQ(archive.events, (std::vector<std::string>{"open 1", "write 1", "open 2", "close 2", "close 1"}));
}

// Looking reads up to the marker byte and no more, whatever the archive's length.
TEST(Inspect, ReadsNoMoreThanTheMarkerByte) {
    struct Case {
        std::uint64_t size;
        Outcome outcome;
        std::optional<std::uint8_t> marker;
        std::int32_t read;
    };
    for (const Case& c : {Case{4096, Outcome::LeftAlone, 0x00, 701}, Case{700, Outcome::NoMarker, std::nullopt, 700},
                          Case{Int32Max + 1, Outcome::LeftAlone, 0x00, 701},
                          Case{4 * GiB + 4096, Outcome::LeftAlone, 0x00, 701}}) {
        FakePlatform archive;
        if (c.size < archive.bytes.size()) archive.bytes.resize(c.size);
        else archive.size = c.size;
        const Result result = InspectMarker(QUORVANE_NATIVE("Host/preload.big"), archive);
        EXPECT_EQ(result.outcome, c.outcome) << c.size;
        EXPECT_EQ(result.marker, c.marker) << c.size;
        EXPECT_EQ(archive.readLength, c.read) << c.size;
        EXPECT_EQ(archive.written, 0u) << c.size;
        EXPECT_EQ(archive.openNow, 0) << c.size;
        for (const Access access : archive.accesses) EXPECT_EQ(access, Access::ReadOnly);
    }
}

}  // namespace
