// The application's title, shared by the entries and the version information, and the Linux
// port's command name, which its messages and advice give.
#pragma once
#define QUORVANE_TITLE "Quorvane"
#define PROGRAM_NAME "quorvane"
