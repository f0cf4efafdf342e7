// Compiled, not run: a caller that drops what an operation on the archive returns is warned.
// With DROP set to 1 to 5, one such call drops its result, and the build that makes warnings
// errors fails; with DROP unset, every result is looked at, and it builds.
#include "marker_toggle.h"

using namespace quorvane;

Error Uses(File& file, Platform& platform) {
    unsigned char byte = 0;
    std::uint64_t size = 0;
#if DROP == 1
    file.Close();
#elif DROP == 2
    file.Read(&byte, 1);
#elif DROP == 3
    file.WriteAt(700, &byte, 1);
#elif DROP == 4
    platform.SizeOf(QUORVANE_NATIVE("preload.big"), size);
#elif DROP == 5
    platform.Open(QUORVANE_NATIVE("preload.big"), Access::ReadWrite);
#endif
    if (const Error error = platform.SizeOf(QUORVANE_NATIVE("preload.big"), size)) return error;
    if (const Error error = file.Read(&byte, 1)) return error;
    if (const Error error = file.WriteAt(700, &byte, 1)) return error;
    return file.Close();
}
