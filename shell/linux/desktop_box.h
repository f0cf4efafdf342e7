// The port's box on a desktop, for a start that has no terminal to say things on: a
// double-click in a file manager, or a launcher.
#pragma once

#include <spawn.h>

namespace quorvane {

// What a box tells: that the popups are off, or what went wrong.
enum class BoxKind { Information, Error };

// Whether what the port says should also be shown in a box: none of standard input, output and
// error is a terminal, a display is there, and neither Steam, its Game Mode nor the user
// (QUORVANE_NO_DIALOG) asks for none.
bool WantsDesktopBox();

// How a dialog program is started: its standard streams on /dev/null and no other
// descriptor, a session of its own, every signal at its default and none blocked, as a program
// started afresh. Made before the archive is opened, as making it takes memory.
struct DialogStart {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool made = false;   // both were made, and are to be destroyed
    bool ready = false;  // and hold all that is said above

    DialogStart();
    DialogStart(const DialogStart&) = delete;
    DialogStart& operator=(const DialogStart&) = delete;
    ~DialogStart();
};

// Shows text, as plain text, in a box captioned "Quorvane" with one OK button, through the
// desktop's own dialog program, or as a notification where there is none, started as start
// says, and returns at once. The program is looked for in PATH's absolute folders only. Needs
// no memory, so it may be called once the archive is written. Nothing is shown where neither
// can be started.
void ShowDesktopBox(const DialogStart& start, BoxKind kind, const char* text);

}  // namespace quorvane
