// The port's box on a desktop, for a start that has no terminal to say things on: a
// double-click in a file manager, or a launcher.
#pragma once

namespace quorvane {

// What a box tells: that the popups are off, or what went wrong.
enum class BoxKind { Information, Error };

// Whether what the port says should also be shown in a box: none of standard input, output and
// error is a terminal, a display is there, and neither Steam, its Game Mode nor the user
// (QUORVANE_NO_DIALOG) asks for none.
bool WantsDesktopBox();

// Shows text, as plain text, in a box captioned "Quorvane" with one OK button, through the
// desktop's own dialog program, and returns at once: the box is another process's, in a
// session of its own, with standard streams on /dev/null and no other descriptor. The program
// is looked for in PATH's absolute folders only. Needs no memory, so it may be called once the
// archive is written. Nothing is shown where no dialog program can be started.
void ShowDesktopBox(BoxKind kind, const char* text);

}  // namespace quorvane
