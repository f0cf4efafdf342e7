#include "desktop_box.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app_title.h"

extern char** environ;

namespace quorvane {
namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool DesktopIs(const char* name) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop && std::strstr(desktop, name);
}

// The dialog programs, each with the arguments that show text under the title with one OK
// button. zenity reads markup unless told not to; xmessage needs X11, and Return presses OK.
struct Dialog {
    const char* program;
    const char* before[7];
};
constexpr Dialog Kdialog{"kdialog", {"--title", QUORVANE_TITLE, "--msgbox", nullptr}};
constexpr Dialog Zenity{"zenity", {"--info", "--title=" QUORVANE_TITLE, "--no-markup", "--text", nullptr}};
constexpr Dialog Xmessage{"xmessage", {"-title", QUORVANE_TITLE, "-buttons", "OK:0", "-default", "OK", "-center"}};

// The helper's standard streams, and its session of its own, for posix_spawn.
struct Streams {
    posix_spawn_file_actions_t actions;
    bool ready = posix_spawn_file_actions_init(&actions) == 0;
    ~Streams() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};
struct Detached {
    posix_spawnattr_t attributes;
    bool ready = posix_spawnattr_init(&attributes) == 0;
    ~Detached() {
        if (ready) posix_spawnattr_destroy(&attributes);
    }
};

// Starts program with text as its last argument, detached: its own session, its standard
// streams on /dev/null. It is looked for on PATH as a shell would, with no shell. False when it
// is not there or cannot be started.
bool Start(const Dialog& dialog, const char* text) {
    char* arguments[10] = {const_cast<char*>(dialog.program)};
    int count = 1;
    for (const char* argument : dialog.before)
        if (argument) arguments[count++] = const_cast<char*>(argument);
    arguments[count++] = const_cast<char*>(text);
    arguments[count] = nullptr;

    Streams streams;
    Detached detached;
    if (!streams.ready || !detached.ready) return false;
    for (int stream = 0; stream <= 2; ++stream)
        if (posix_spawn_file_actions_addopen(&streams.actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY,
                                             0) != 0)
            return false;
    if (posix_spawnattr_setflags(&detached.attributes, POSIX_SPAWN_SETSID) != 0) return false;
    pid_t child = 0;
    return posix_spawnp(&child, dialog.program, &streams.actions, &detached.attributes, arguments, environ) == 0;
}

}  // namespace

bool WantsDesktopBox() {
    if (isatty(STDIN_FILENO) || isatty(STDOUT_FILENO) || isatty(STDERR_FILENO)) return false;
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) return false;
    // Under Steam a box would hold up the game, and Game Mode shows none.
    if (Set("SteamGameId") || Set("SteamAppId") || DesktopIs("gamescope")) return false;
    return !Set("QUORVANE_NO_DIALOG");
}

void ShowDesktopBox(const char* text) {
    // The desktop's own first: kdialog on KDE, zenity elsewhere; xmessage needs X11.
    const Dialog* const order[] = {DesktopIs("KDE") ? &Kdialog : &Zenity, DesktopIs("KDE") ? &Zenity : &Kdialog,
                                   Set("DISPLAY") ? &Xmessage : nullptr};
    for (const Dialog* dialog : order)
        if (dialog && Start(*dialog, text)) return;
}

}  // namespace quorvane
