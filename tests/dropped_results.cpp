// Compiled, not run: a caller that drops what an operation on the archive, a run or a path
// returns is warned. With DROP set to 1 to 10, one such call drops its result, and the build
// that makes warnings errors fails; with DROP unset, every result is looked at, and it builds.
#include "in_place.h"
#include "whole_rewrite.h"

using namespace quorvane;

Error Uses(File& file, Platform& platform, Creating& creating, Memory& memory) {
    unsigned char byte = 0;
    std::uint64_t size = 0;
    const NativeChar* const archive = QUORVANE_NATIVE("preload.big");
#if DROP == 1
    file.Close();
#elif DROP == 2
    file.Read(&byte, 1);
#elif DROP == 3
    file.WriteAt(700, &byte, 1);
#elif DROP == 4
    platform.SizeOf(archive, size);
#elif DROP == 5
    platform.Open(archive, Access::ReadWrite);
#elif DROP == 6
    RunMarkerToggleInPlace(archive, platform);
#elif DROP == 7
    InspectMarker(archive, platform);
#elif DROP == 8
    ArchivePath(QUORVANE_NATIVE("Host"));
#elif DROP == 9
    RunMarkerToggle(QUORVANE_NATIVE("Host"), platform, creating, memory);
#elif DROP == 10
    memory.Allocate(1);
#endif
    if (const Error error = platform.SizeOf(archive, size)) return error;
    if (const Error error = file.Read(&byte, 1)) return error;
    if (const Error error = file.WriteAt(700, &byte, 1)) return error;
    if (!ArchivePath(QUORVANE_NATIVE("Host"))) return NotOpen;
    if (RunMarkerToggleInPlace(archive, platform).outcome == InPlaceOutcome::NotOpened) return NotOpen;
    if (InspectMarker(archive, platform).outcome == InPlaceOutcome::NotOpened) return NotOpen;
    if (RunMarkerToggle(QUORVANE_NATIVE("Host"), platform, creating, memory).outcome == RewriteOutcome::NotOpened)
        return NotOpen;
    return file.Close();
}
