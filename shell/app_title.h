// The application's title, shared by the entries and the version information.
#pragma once
#define QUORVANE_TITLE "Quorvane"
