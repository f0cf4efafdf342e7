// What the toggle's tests share: a fresh folder for each test and the runs on it, and the
// special files that each system makes its own way (in_folder_windows.cpp, in_folder_linux.cpp).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "archives.h"
#include "in_place.h"
#include "system_platform.h"
#include "whole_rewrite.h"

namespace fs = std::filesystem;
using namespace quorvane;

using NativeString = std::basic_string<NativeChar>;

// Each run's outcomes under one name each, so that one row holds either run to the same
// expectation.
enum class Outcome {
    Uninstalled, Restored, LeftAlone, NoMarker, Created, Empty, NotOpened, NotSized, TooLarge, NoMemory, NotRead,
    NotWritten, Changed, Removed, Resized, Unchecked,
};

inline Outcome Named(RewriteOutcome outcome) {
    using enum RewriteOutcome;
    switch (outcome) {
    case Uninstalled: return Outcome::Uninstalled;
    case Restored: return Outcome::Restored;
    case LeftAlone: return Outcome::LeftAlone;
    case NoMarker: return Outcome::NoMarker;
    case Created: return Outcome::Created;
    case Empty: return Outcome::Empty;
    case NotOpened: return Outcome::NotOpened;
    case NotSized: return Outcome::NotSized;
    case TooLarge: return Outcome::TooLarge;
    case NoMemory: return Outcome::NoMemory;
    case NotRead: return Outcome::NotRead;
    case NotWritten: return Outcome::NotWritten;
    case Changed: return Outcome::Changed;
    }
    return Outcome::NotOpened;
}

inline Outcome Named(InPlaceOutcome outcome) {
    using enum InPlaceOutcome;
    switch (outcome) {
    case Uninstalled: return Outcome::Uninstalled;
    case Restored: return Outcome::Restored;
    case LeftAlone: return Outcome::LeftAlone;
    case NoMarker: return Outcome::NoMarker;
    case NotOpened: return Outcome::NotOpened;
    case NotSized: return Outcome::NotSized;
    case NotRead: return Outcome::NotRead;
    case NotWritten: return Outcome::NotWritten;
    case Changed: return Outcome::Changed;
    case Removed: return Outcome::Removed;
    case Resized: return Outcome::Resized;
    case Unchecked: return Outcome::Unchecked;
    }
    return Outcome::NotOpened;
}

inline bool WentThrough(Outcome outcome) {
    return outcome == Outcome::Uninstalled || outcome == Outcome::Restored || outcome == Outcome::LeftAlone ||
           outcome == Outcome::NoMarker;
}

// Either run's result, as the tests compare it. held is the toggle in place's alone.
struct Result {
    Outcome outcome;
    std::optional<std::uint8_t> marker{}, now{};
    Error error = 0;
    std::optional<Held> held{};
};

inline Result Of(const RewriteResult& result) {
    return {Named(result.outcome), result.marker, result.now, result.error};
}
inline Result Of(const InPlaceResult& result) {
    return {Named(result.outcome), result.marker, result.now, result.error, result.held};
}

#ifdef _WIN32
using TestMemory = SystemMemory;
using TestPlatform = SystemPlatform;
#else
// The whole rewrite's first opening where no tool needs one: the system's file access, with
// the empty archive made where the name holds nothing at all (in_folder_linux.cpp).
struct TestPlatform : SystemPlatform, Creating {
    Opening OpenOrCreatePath(const NativeChar* path, bool& created) override;
};

// The whole rewrite's buffer where no tool takes one: zeros from the C heap.
struct TestMemory : Memory {
    unsigned char* AllocateZeroed(std::int32_t length) override {
        return static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(std::max(length, std::int32_t{1})), 1));
    }
    void Free(unsigned char* bytes, std::int32_t) override { std::free(bytes); }
};
#endif

inline fs::path ArchiveIn(const fs::path& folder) { return folder.native() + fs::path::string_type(ArchiveSuffix); }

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
        TestPlatform platform;
        return Run(appFolder, platform);
    }
    Result Run(const fs::path& appFolder, TestPlatform& platform) {
        TestMemory memory;
        last = inPlace ? Of(RunMarkerToggleInPlace(ArchiveIn(appFolder).c_str(), platform))
                       : Of(RunMarkerToggle(appFolder.c_str(), platform, platform, memory));
        return last;
    }

    bool inPlace = false;  // the Linux port's toggle instead of the whole rewrite

    fs::path folder;
    Result last{Outcome::NotOpened};  // what the latest run returned
};

// A symbolic link, a link to a device, a FIFO: false where this system cannot make one here.
bool MakeSymlink(const fs::path& target, const fs::path& link);
bool MakeLinkToDevice(const fs::path& link);
bool MakeFifo(const fs::path& path);
// Removes what those made.
bool RemoveSpecial(const fs::path& path);

#ifdef _WIN32
bool OpensForWriting(const fs::path& path);
// The Unix path of a file under Wine; empty on Windows itself.
std::wstring UnixPath(const fs::path& path);
// Wine finds a FIFO only by listing its folder.
bool Exists(const fs::path& path);
// Runs a Unix shell command under Wine for what a Windows program cannot make (immutable
// files, FIFOs, links to devices); whether it succeeded.
bool RunUnix(const std::wstring& command);
#endif
