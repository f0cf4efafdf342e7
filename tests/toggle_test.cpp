// Both runs on real files in a fresh folder: natively and, cross-compiled, on Windows file
// semantics.
#include "in_folder.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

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
    // The whole rewrite tells an empty archive apart: the sign of a start in the wrong folder.
    EXPECT_EQ(result.outcome, !inPlace && row.length == 0 ? Outcome::Empty : row.outcome);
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
    EXPECT_EQ(Run(folder).outcome, Outcome::Empty) << "the empty archive left is no archive of the host's";
    EXPECT_EQ(fs::file_size(ArchiveIn(folder)), 0u);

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

// A folder's name, and what a test's name and its failures call it: GoogleTest's own packages
// print no char8_t text (Debian's is built before C++20).
struct Named {
    const char8_t* name;
    const char* called;
};

void PrintTo(const Named& named, std::ostream* out) { *out << named.called; }

class FolderNamed : public InFolder, public ::testing::WithParamInterface<Named> {};

TEST_P(FolderNamed, IsFoundAndToggled) {
    const fs::path named = (folder / GetParam().name).make_preferred();
    ASSERT_NO_THROW(fs::create_directories(named)) << "the test's folder could not be made";
    WriteFile(ArchiveIn(named), Archive(4096, 0x00));

    Run(named);

    EXPECT_EQ(ReadFile(ArchiveIn(named)), Archive(4096, 0x64));
    EXPECT_EQ(last.outcome, Outcome::Uninstalled);
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderNamed,
                         ::testing::Values(Named{u8"Program Files (x86)/My Host", "ProgramFiles"},
                                           Named{u8"Игры/日本 ñ", "CyrillicAndKanji"}),
                         [](const auto& info) { return std::string(info.param.called); });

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
        const Result result = Of(InspectMarker(ArchiveIn(folder).c_str(), platform));
        EXPECT_EQ(result.outcome, Outcome::LeftAlone);
        EXPECT_EQ(result.marker, marker);
        EXPECT_EQ(ReadFile(ArchiveIn(folder)), Archive(4096, marker));
    }
    WriteFile(ArchiveIn(folder), Archive(700, {}));
    EXPECT_EQ(InspectMarker(ArchiveIn(folder).c_str(), platform).outcome, InPlaceOutcome::NoMarker);

    fs::remove(ArchiveIn(folder));
    EXPECT_EQ(InspectMarker(ArchiveIn(folder).c_str(), platform).outcome, InPlaceOutcome::NotOpened);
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
    TestPlatform platform;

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
    struct Resizing : TestPlatform {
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
    struct Changing : TestPlatform {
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

}  // namespace
