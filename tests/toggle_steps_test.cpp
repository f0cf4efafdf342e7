// Both runs and the look on an in-memory archive whose every step can be made to fail: what
// each run then leaves, reads, writes and tells.
#include "in_folder.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// An in-memory archive that counts what the run does to it and fails where it is told to, with
// Fault as the system's reason, or EndedEarly for a short read. Each opening's handle is its
// number, from 1.
constexpr Error Fault = 5;

struct FakePlatform : Platform, Creating, Memory {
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
    std::vector<std::string> accesses;  // "create", "read-write", "read-only", "afresh", "identity"
    std::vector<std::string> events;  // "open 1", "write 1", "close 1", in the order they came
    std::set<File::Handle> open;      // the openings not closed yet
    int openings = 0, states = 0, openNow = 0, mostOpenAtOnce = 0, buffersNow = 0;
    std::size_t written = 0;
    std::vector<std::pair<std::uint64_t, std::int32_t>> writes;  // offset and length of each
    std::int32_t readLength = -1;
    Bytes buffer;

    Opening OpenOrCreatePath(const NativeChar* path, bool& created) override {
        created = false;
        accesses.push_back("create");
        return Opened(path);
    }
    Opening OpenPath(const NativeChar* path, Access access) override {
        accesses.push_back(access == Access::ReadWrite    ? "read-write"
                           : access == Access::ReadOnly   ? "read-only"
                           : access == Access::ReadAfresh ? "afresh"
                                                          : "identity");
        return Opened(path);
    }
    Opening Opened(const NativeChar* path) {
        paths.emplace_back(path);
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
    unsigned char* AllocateZeroed(std::int32_t length) override {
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
    std::optional<Held> held{};  // what the toggle in place says the archive holds afterwards, where the row says
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

// Runs the toggle given on the fake archive that step arranges, and holds it to what the step
// expects; what it did is left in archive.
void ExpectStep(const Failure& step, Result (*run)(const NativeChar*, FakePlatform&), FakePlatform& archive,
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
    if (step.held) {
        EXPECT_EQ(result.held, step.held) << "not what the archive holds afterwards";
    }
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
    const auto whole = [](const NativeChar* appFolder, FakePlatform& platform) {
        return Of(RunMarkerToggle(appFolder, platform, platform, platform));
    };
    ExpectStep(GetParam(), whole, archive, false);
    EXPECT_LE(archive.mostOpenAtOnce, 1) << "the two openings overlap";
    // Only the first opening may make the archive.
    if (!archive.accesses.empty()) {
        EXPECT_EQ(archive.accesses.front(), "create");
    }
    if (archive.accesses.size() > 1) {
        EXPECT_EQ(archive.accesses, (std::vector<std::string>{"create", "read-write"}));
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
    const auto inPlace = [](const NativeChar* path, FakePlatform& platform) {
        return Of(RunMarkerToggleInPlace(path, platform));
    };
    ExpectStep(GetParam(), inPlace, archive, true);
    EXPECT_LE(archive.readLength, 701) << "read past the marker byte";
    for (const auto& write : archive.writes) EXPECT_EQ(write, (std::pair<std::uint64_t, std::int32_t>{700, 1}));
    // Read through an opening for reading; opened for writing only to write a marker that
    // changes; then the look at the path, and a fresh look where the byte may not be in.
    if (!archive.accesses.empty()) {
        EXPECT_EQ(archive.accesses.front(), "read-only");
    }
    if (GetParam().outcome == Outcome::LeftAlone || GetParam().outcome == Outcome::NoMarker) {
        EXPECT_EQ(archive.accesses, std::vector<std::string>{"read-only"}) << "opened for writing to write nothing";
    }
    if (archive.accesses.size() > 1) {
        EXPECT_EQ(archive.accesses[1], "read-write");
    }
    for (std::size_t opening = 2; opening < archive.accesses.size(); ++opening)
        EXPECT_NE(archive.accesses[opening], "read-write") << "opened for writing again";
    // A fresh look only after a write that may not have kept the byte.
    if (WentThrough(GetParam().outcome) || GetParam().outcome == Outcome::Unchecked) {
        EXPECT_EQ(std::count(archive.accesses.begin(), archive.accesses.end(), "afresh"), 0) << "looked again";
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
        Failure{"Write", [](FakePlatform& a) { a.writeLimit = 0; }, Outcome::NotWritten, 0x00, 0, Fault, Held::AsItWas},
        Failure{"CloseAfterTheWrite", [](FakePlatform& a) { a.failingClose = 2; }, Outcome::NotWritten, 0x64, 1, Fault,
                Held::Toggled},
        // After the write: the path names another file now, or none that can be looked at.
        Failure{"PathNamesAnotherFile",
                [](FakePlatform& a) {
                    a.meanwhile = [](ArchiveState& s) { ++s.file; };
                    a.meanwhileFrom = 3;
                },
                Outcome::Changed, 0x64, 1, 0, Held::Toggled},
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
        Failure{"RemovedWhileWritten", [](FakePlatform& a) { a.removedAtTheWrite = true; }, Outcome::Removed, 0x64, 1, 0,
                Held::NoArchive},
        // A look by path that fails for another reason than the name's absence is no removal.
        Failure{"WriteAndTheSizeByPath",
                [](FakePlatform& a) {
                    a.writeLimit = 0;
                    a.sizeFailsAfterTheWrite = true;
                },
                Outcome::NotWritten, 0x00, 0, Fault, Held::Unknown},
        Failure{"LookAtThePathAndTheSizeByPath",
                [](FakePlatform& a) {
                    a.failingOpening = 3;
                    a.sizeFailsAfterTheWrite = true;
                },
                Outcome::Unchecked, 0x64, 1, Fault},
        Failure{"StateAfterTheWrite", [](FakePlatform& a) { a.failingState = 3; }, Outcome::Unchecked, 0x64, 1, Fault,
                Held::Toggled},
        Failure{"LookAtThePath", [](FakePlatform& a) { a.failingOpening = 3; }, Outcome::Unchecked, 0x64, 1, Fault},
        Failure{"StateAtThePath", [](FakePlatform& a) { a.failingState = 4; }, Outcome::Unchecked, 0x64, 1, Fault},
        // The close says whether the byte was kept at all: it outweighs a check.
        Failure{"CloseAfterTheWriteAndLookAtThePath",
                [](FakePlatform& a) {
                    a.failingOpening = 3;
                    a.failingClose = 2;
                },
                Outcome::NotWritten, 0x64, 1, Fault}})),
    [](const auto& info) { return std::string(info.param.name); });

// The archive is held from the read to the write's close, and the path is looked at while the
// written archive is still open, so that a file system that numbers its files anew each time
// it meets one still gives the archive its number.
TEST(InPlace, LooksAtThePathBeforeClosingWhatItWrote) {
    FakePlatform archive;
    EXPECT_EQ(RunMarkerToggleInPlace(QUORVANE_NATIVE("Host/preload.big"), archive).outcome,
              InPlaceOutcome::Uninstalled);
    EXPECT_EQ(archive.events, (std::vector<std::string>{"open 1", "open 2", "close 1", "write 2", "open 3", "close 3",
                                                        "close 2"}));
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
        const Result result = Of(InspectMarker(QUORVANE_NATIVE("Host/preload.big"), archive));
        EXPECT_EQ(result.outcome, c.outcome) << c.size;
        EXPECT_EQ(result.marker, c.marker) << c.size;
        EXPECT_EQ(archive.readLength, c.read) << c.size;
        EXPECT_EQ(archive.written, 0u) << c.size;
        EXPECT_EQ(archive.openNow, 0) << c.size;
        for (const std::string& access : archive.accesses) EXPECT_EQ(access, "read-only");
    }
}

}  // namespace
