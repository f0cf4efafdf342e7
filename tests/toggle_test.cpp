// The toggle run on real files in a fresh folder, and on an in-memory archive whose every step
// can be made to fail. Runs natively and, cross-compiled, on Windows file semantics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "archives.h"
#include "marker_toggle.h"

#ifdef _WIN32
#include "win32.h"
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path ArchiveIn(const fs::path& folder) { return folder.native() + fs::path::string_type(ArchiveSuffix); }

// A fresh folder for each test, removed afterwards.
class InFolder : public ::testing::Test {
protected:
    void SetUp() override { folder = FreshFolder("quorvane-test-"); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Runs the toggle on folder, recording each notice with the archive as it stood then.
    void Run(const fs::path& appFolder) {
        RunMarkerToggle(appFolder, [&](std::string_view text) {
            notices.emplace_back(text);
            onDiskAtNotice = ReadFile(ArchiveIn(appFolder));
        });
    }

    fs::path folder;
    std::vector<std::string> notices;
    Bytes onDiskAtNotice;
};

const std::vector<std::string> Uninstalled{std::string(NoticeUninstalled)};
const std::vector<std::string> Silent{};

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

// Runs a Unix command under Wine for what a Windows program cannot make (immutable files,
// FIFOs, links to devices); true once done() holds.
template <typename Done>
bool RunUnix(std::wstring command, Done done) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    const Handle process(started.hProcess), thread(started.hThread);
    // Wine gives no handle to wait on for a Unix program: watch for its effect instead.
    for (int polls = 0; polls < 200 && !done(); ++polls) Sleep(10);
    return done();
}

// Wine finds a FIFO only by listing its folder.
bool Exists(const fs::path& path) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

bool MakeSymlink(const fs::path& target, const fs::path& link) {
    // Wine says yes and makes nothing: look.
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) && Exists(link))
        return true;
    return !UnixPath(link).empty() &&
           RunUnix(L"/bin/ln -s \"" + UnixPath(target) + L"\" \"" + UnixPath(link) + L"\"", [&] { return Exists(link); });
}

bool MakeLinkToDevice(const fs::path& link) {
    return !UnixPath(link).empty() &&
           RunUnix(L"/bin/ln -s /dev/zero \"" + UnixPath(link) + L"\"", [&] { return Exists(link); });
}

bool MakeFifo(const fs::path& path) {
    return !UnixPath(path).empty() &&
           RunUnix(L"/usr/bin/mkfifo \"" + UnixPath(path) + L"\"", [&] { return Exists(path); });
}

// Wine deletes neither a FIFO nor a link to a device, and hangs removing a folder that holds
// one of them or any symbolic link.
bool RemoveSpecial(const fs::path& path) {
    return RunUnix(L"/bin/rm \"" + UnixPath(path) + L"\"", [&] { return !Exists(path); });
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
    bool notice;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Toggle : public InFolder, public ::testing::WithParamInterface<Row> {};

TEST_P(Toggle, ChangesOnlyTheMarkerAndTellsAfterWriting) {
    const Row& row = GetParam();
    WriteFile(ArchiveIn(folder), Archive(row.length, row.before));

    Run(folder);

    const Bytes expected = Archive(row.length, row.after);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), expected);
    EXPECT_EQ(notices, row.notice ? Uninstalled : Silent);
    if (row.notice) {
        EXPECT_EQ(onDiskAtNotice, expected) << "told before it was written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, Toggle,
    ::testing::Values(Row{"Uninstalled", 4096, 0x64, 0x00, false},
                      Row{"Installed", 4096, 0x00, 0x64, true},
                      Row{"OtherValue", 4096, 0x41, 0x41, false},
                      Row{"HighBitValue", 4096, 0xE4, 0xE4, false},
                      Row{"Exactly700Bytes", 700, {}, {}, false},
                      Row{"Exactly701BytesInstalled", 701, 0x00, 0x64, true},
                      Row{"Exactly701BytesUninstalled", 701, 0x64, 0x00, false},
                      Row{"Empty", 0, {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InFolder, TwoRunsBringTheArchiveBack) {
    const Bytes original = Archive(4096, 0x00);
    WriteFile(ArchiveIn(folder), original);

    Run(folder);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), Archive(4096, 0x64));
    Run(folder);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), original);
    EXPECT_EQ(notices, Uninstalled) << "only the first run tells";
}

TEST_F(InFolder, AbsentArchiveIsCreatedEmpty) {
    Run(folder);

    EXPECT_TRUE(fs::is_regular_file(ArchiveIn(folder)));
    EXPECT_EQ(fs::file_size(ArchiveIn(folder)), 0u);
    EXPECT_EQ(notices, Silent);
}

TEST_F(InFolder, DirectoryNamedLikeTheArchiveIsLeftAlone) {
    fs::create_directory(ArchiveIn(folder));

    Run(folder);

    EXPECT_TRUE(fs::is_directory(ArchiveIn(folder)));
    EXPECT_TRUE(fs::is_empty(ArchiveIn(folder)));
    EXPECT_EQ(notices, Silent);
}

class FolderNamed : public InFolder, public ::testing::WithParamInterface<const char8_t*> {};

TEST_P(FolderNamed, IsFoundAndToggled) {
    const fs::path named = (folder / GetParam()).make_preferred();
    fs::create_directories(named);
    WriteFile(ArchiveIn(named), Archive(4096, 0x00));

    Run(named);

    EXPECT_EQ(ReadFile(ArchiveIn(named)), Archive(4096, 0x64));
    EXPECT_EQ(notices, Uninstalled);
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderNamed,
                         ::testing::Values(u8"Program Files (x86)/My Host", u8"Игры/日本 ñ"));

// As at a drive root: the suffix's separator follows the folder's own.
TEST_F(InFolder, FolderEndingInASeparatorGetsTheArchiveBesideIt) {
    const fs::path appFolder = folder.native() + fs::path::preferred_separator;
    WriteFile(folder / "preload.big", Archive(4096, 0x00));

    Run(appFolder);

    EXPECT_EQ(ReadFile(folder / "preload.big"), Archive(4096, 0x64));
    EXPECT_EQ(notices, Uninstalled);
}

// ---- Odd and hostile archives ------------------------------------------------------------

TEST_F(InFolder, FolderLongerThanMaxPath) {
    fs::path deep = folder;
    while (deep.native().size() <= 300) deep /= u8"Program Files (x86) áñ";
    fs::create_directories(deep);
    WriteFile(ArchiveIn(deep), Archive(4096, 0x00));

    Run(deep);

    EXPECT_EQ(ReadFile(ArchiveIn(deep)), Archive(4096, 0x64));
    EXPECT_EQ(notices, Uninstalled);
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
    EXPECT_EQ(notices, Uninstalled);
    EXPECT_TRUE(RemoveSpecial(ArchiveIn(folder)));
}

// The run must end: nothing that is not a file of known size is read or written.
TEST_F(InFolder, FifoIsLeftAlone) {
    if (!MakeFifo(ArchiveIn(folder))) GTEST_SKIP() << "no FIFOs here";
    Run(folder);
    EXPECT_EQ(notices, Silent);
    EXPECT_TRUE(RemoveSpecial(ArchiveIn(folder)));
}

TEST_F(InFolder, LinkToADeviceIsLeftAlone) {
    if (!MakeLinkToDevice(ArchiveIn(folder))) GTEST_SKIP() << "no devices here";
    Run(folder);
    EXPECT_EQ(notices, Silent);
    EXPECT_TRUE(RemoveSpecial(ArchiveIn(folder)));
}

// A file that grows or shrinks between the size query and the read, by the bytes given.
class ChangingSize : public InFolder, public ::testing::WithParamInterface<int> {};

TEST_P(ChangingSize, KeepsEverythingPastWhatWasRead) {
    const int change = GetParam();
    WriteFile(ArchiveIn(folder), Archive(4096, 0x00));
    ArchiveIo io = StandardArchiveIo();
    io.sizeOf = [&, sizeOf = io.sizeOf](const fs::path& path) {
        const auto size = sizeOf(path);
        fs::resize_file(path, 4096 + change);
        return size;
    };

    RunMarkerToggle(folder, [&](std::string_view text) { notices.emplace_back(text); }, io);

    // What the change left: the first bytes, then zeros where it grew.
    Bytes expected = Archive(4096, change > 0 ? 0x64 : 0x00);
    expected.resize(4096 + change);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), expected);
    EXPECT_EQ(notices, change > 0 ? Uninstalled : Silent);
}

INSTANTIATE_TEST_SUITE_P(Archive, ChangingSize, ::testing::Values(-96, 4096));

// Sparse archives of 2 GiB and just under, all zeros: the first is too long for the run and is
// left alone; the second is toggled, or left alone where its buffer cannot be had (a 32-bit
// process); nothing else ever changes.
class Sparse : public InFolder, public ::testing::WithParamInterface<std::uintmax_t> {};

TEST_P(Sparse, ChangesTheMarkerAtMost) {
    const std::uintmax_t size = GetParam();
    std::ofstream(ArchiveIn(folder)).close();
    fs::resize_file(ArchiveIn(folder), size);

    RunMarkerToggle(folder, [&](std::string_view text) { notices.emplace_back(text); });

    EXPECT_EQ(fs::file_size(ArchiveIn(folder)), size);
    std::ifstream archive(ArchiveIn(folder), std::ios::binary);
    std::vector<char> chunk(16 << 20);
    std::uintmax_t offset = 0, nonZero = 0;
    char marker = 0;
    while (archive.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || archive.gcount() > 0) {
        for (std::streamsize i = 0; i < archive.gcount(); ++i) {
            if (offset + i == MarkerOffset) marker = chunk[i];
            else if (chunk[i] != 0) ++nonZero;
        }
        offset += static_cast<std::uintmax_t>(archive.gcount());
    }
    EXPECT_EQ(offset, size);
    EXPECT_EQ(nonZero, 0u);
    if (size > static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max())) {
        EXPECT_EQ(marker, 0x00) << "an archive of 2 GiB was changed";
    }
    EXPECT_EQ(notices, marker == 0x64 ? Uninstalled : Silent);
    EXPECT_TRUE(marker == 0x00 || marker == 0x64);
}

INSTANTIATE_TEST_SUITE_P(Archive, Sparse, ::testing::Values(std::uintmax_t{1} << 31, (std::uintmax_t{1} << 31) - 1),
                         [](const auto& info) { return info.index == 0 ? "Of2GiB" : "JustUnder2GiB"; });

#ifdef _WIN32
// ---- Windows file semantics ----------------------------------------------------------------

// Wine running as root opens read-only files for writing all the same; there the file is made
// immutable on the Unix side instead. Returns false when it cannot be made read-only at all.
bool SetReadOnly(const fs::path& path, bool readOnly) {
    const auto attributes = readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    SetFileAttributesW(path.c_str(), attributes);
    if (OpensForWriting(path) == readOnly) {
        RunUnix(L"/usr/bin/chattr " + std::wstring(readOnly ? L"+i" : L"-i") + L" \"" + UnixPath(path) + L"\"",
                [&] { return OpensForWriting(path) != readOnly; });
        // An immutable file keeps its attributes: set them again once it is mutable.
        SetFileAttributesW(path.c_str(), attributes);
    }
    return OpensForWriting(path) != readOnly;
}

TEST_F(InFolder, ArchiveHeldWithoutSharingIsLeftAlone) {
    WriteFile(ArchiveIn(folder), Archive(4096, 0x00));
    {
        const Handle held = OwnFile(CreateFileW(ArchiveIn(folder).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        Run(folder);
    }
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), Archive(4096, 0x00));
    EXPECT_EQ(notices, Silent);
}

TEST_F(InFolder, ReadOnlyArchiveIsLeftAlone) {
    WriteFile(ArchiveIn(folder), Archive(4096, 0x00));
    if (!SetReadOnly(ArchiveIn(folder), true)) GTEST_SKIP() << "the archive cannot be made read-only here";

    Run(folder);

    const bool undone = SetReadOnly(ArchiveIn(folder), false);
    EXPECT_EQ(ReadFile(ArchiveIn(folder)), Archive(4096, 0x00));
    EXPECT_EQ(notices, Silent);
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
    EXPECT_EQ(notices, Uninstalled);
    fs::remove(root / "preload.big");
}
#endif

// ---- Every step failing in turn ----------------------------------------------------------

// An in-memory archive that counts what the run does to it and fails where it is told to.
struct FakeArchive {
    Bytes bytes = Archive(4096, 0x00);
    std::optional<std::uintmax_t> size;  // what the size query reports; the true size if unset
    bool sizeFails = false;
    int failingOpening = 0, failingClose = 0;  // 1 or 2: that one fails
    std::size_t readLimit = SIZE_MAX, writeLimit = SIZE_MAX;

    std::vector<fs::path> paths;
    int openings = 0, openNow = 0, mostOpenAtOnce = 0;
    std::size_t written = 0;
};

class FakeFile : public std::streambuf {
public:
    FakeFile(FakeArchive& archive, bool closeFails) : archive_(archive), closeFails_(closeFails) {}

protected:
    std::streamsize xsgetn(char* to, std::streamsize count) override {
        const auto n = std::min({static_cast<std::size_t>(count), archive_.readLimit,
                                 archive_.bytes.size() - position_});
        std::copy_n(archive_.bytes.begin() + position_, n, to);
        position_ += n;
        return static_cast<std::streamsize>(n);
    }
    std::streamsize xsputn(const char* from, std::streamsize count) override {
        const auto n = std::min(static_cast<std::size_t>(count), archive_.writeLimit);
        if (archive_.bytes.size() < position_ + n) archive_.bytes.resize(position_ + n);
        std::copy_n(from, n, archive_.bytes.begin() + position_);
        position_ += n;
        archive_.written += n;
        return static_cast<std::streamsize>(n);
    }
    int sync() override { return closeFails_ ? -1 : 0; }

private:
    FakeArchive& archive_;
    bool closeFails_;
    std::size_t position_ = 0;
};

class FakeStream : public std::iostream {
public:
    FakeStream(FakeArchive& archive, bool closeFails)
        : std::iostream(nullptr), archive_(archive), file_(archive, closeFails) {
        rdbuf(&file_);
        archive_.mostOpenAtOnce = std::max(archive_.mostOpenAtOnce, ++archive_.openNow);
    }
    ~FakeStream() override { --archive_.openNow; }

private:
    FakeArchive& archive_;
    FakeFile file_;
};

ArchiveIo IoOn(FakeArchive& archive) {
    return {[&](const fs::path& path) -> std::unique_ptr<std::iostream> {
                archive.paths.push_back(path);
                const int opening = ++archive.openings;
                if (opening == archive.failingOpening) return nullptr;
                return std::make_unique<FakeStream>(archive, opening == archive.failingClose);
            },
            [&](const fs::path& path) -> std::optional<std::uintmax_t> {
                archive.paths.push_back(path);
                if (archive.sizeFails) return std::nullopt;
                return archive.size.value_or(archive.bytes.size());
            }};
}

struct Failure {
    const char* name;
    void (*arrange)(FakeArchive&);
    unsigned char markerAfter;
    bool notice;
    std::size_t written;
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class Step : public ::testing::TestWithParam<Failure> {};

TEST_P(Step, FailingLeavesTheArchiveAndTellsNothing) {
    const Failure& step = GetParam();
    FakeArchive archive;
    step.arrange(archive);
    const Bytes before = archive.bytes;
    std::vector<std::string> notices;

    const fs::path folder = fs::path(u8"Игры") / "Host";
    RunMarkerToggle(folder, [&](std::string_view text) { notices.emplace_back(text); },
                    IoOn(archive));

    Bytes expected = before;
    if (expected.size() > MarkerOffset) expected[MarkerOffset] = step.markerAfter;
    EXPECT_EQ(archive.bytes, expected);
    EXPECT_EQ(archive.written, step.written);
    EXPECT_EQ(notices, step.notice ? Uninstalled : Silent);
    EXPECT_LE(archive.mostOpenAtOnce, 1) << "the two openings overlap";
    for (const fs::path& path : archive.paths) EXPECT_EQ(path, ArchiveIn(folder));
}

constexpr std::uintmax_t Int32Max = std::numeric_limits<std::int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Archive, Step,
    ::testing::Values(
        Failure{"NothingFails", [](FakeArchive&) {}, 0x64, true, 4096},
        Failure{"OtherValueIsRewrittenAsItWas", [](FakeArchive& a) { a.bytes[MarkerOffset] = 0x41; },
                0x41, false, 4096},
        Failure{"FirstOpening", [](FakeArchive& a) { a.failingOpening = 1; }, 0x00, false, 0},
        Failure{"SizeQuery", [](FakeArchive& a) { a.sizeFails = true; }, 0x00, false, 0},
        Failure{"SizeOf2GiB", [](FakeArchive& a) { a.size = Int32Max + 1; }, 0x00, false, 0},
        // A 32-bit process cannot have this buffer; a 64-bit one gets it and reads short.
        Failure{"BufferOfLargestSize", [](FakeArchive& a) { a.size = Int32Max; }, 0x00, false, 0},
        Failure{"ShortRead", [](FakeArchive& a) { a.readLimit = 4000; }, 0x00, false, 0},
        Failure{"ShrankAfterSizeQuery", [](FakeArchive& a) { a.size = 5000; }, 0x00, false, 0},
        Failure{"GrewAfterSizeQuery", [](FakeArchive& a) { a.size = 1000; }, 0x64, true, 1000},
        Failure{"FirstClose", [](FakeArchive& a) { a.failingClose = 1; }, 0x00, false, 0},
        Failure{"SecondOpening", [](FakeArchive& a) { a.failingOpening = 2; }, 0x00, false, 0},
        Failure{"ShortWriteBeforeMarker", [](FakeArchive& a) { a.writeLimit = 500; }, 0x00, false, 500},
        Failure{"ShortWritePastMarker", [](FakeArchive& a) { a.writeLimit = 800; }, 0x64, false, 800},
        Failure{"SecondClose", [](FakeArchive& a) { a.failingClose = 2; }, 0x64, false, 4096}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
