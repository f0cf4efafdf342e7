// A 32-bit GUI program that does nothing: the start and exit that Quorvane.exe is compared with.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
