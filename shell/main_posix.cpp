// Linux entry: toggles the archive beside this executable, wherever it is started from.
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>

#include "app_title.h"
#include "marker_toggle.h"

namespace {

void PrintNotice(std::string_view text) { std::cout << QUORVANE_TITLE ": " << text << std::endl; }

}  // namespace

int main() {
    // The folder holding the executable, not the current directory; arguments are not read.
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) RunMarkerToggle(executable.parent_path(), PrintNotice);
    return 0;
}
