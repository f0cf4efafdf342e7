// The built Linux port, copied into a folder of its own and started from elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

Bytes Archive(std::optional<unsigned char> marker) {
    Bytes bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 13);
    if (marker) bytes[700] = *marker;
    return bytes;
}

struct Row {
    const char* name;
    std::optional<unsigned char> before, after;  // no value: no archive beforehand, an empty one after
    const char* output;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Port : public ::testing::TestWithParam<Row> {};

TEST_P(Port, TogglesTheArchiveBesideItself) {
    const Row& row = GetParam();
    std::random_device random;
    const fs::path top = fs::temp_directory_path() / ("quorvane-port-" + std::to_string(random()));
    const fs::path home = top / u8"Host Игры", elsewhere = top / "elsewhere";
    fs::create_directories(home);
    fs::create_directories(elsewhere);
    fs::copy_file(QUORVANE_PORT, home / "quorvane");
    if (row.before) {
        const Bytes bytes = Archive(row.before);
        std::ofstream(home / "preload.big", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    const std::string command = "cd '" + elsewhere.string() + "' && '" + (home / "quorvane").string() +
                                "' preload.big --restore > '" + (top / "out").string() + "'";
    const int status = std::system(command.c_str());

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadText(top / "out"), row.output);
    const Bytes after = row.after ? Archive(row.after) : Bytes{};
    EXPECT_TRUE(fs::is_regular_file(home / "preload.big"));
    EXPECT_EQ(ReadText(home / "preload.big"), std::string(after.begin(), after.end()));
    EXPECT_FALSE(fs::exists(elsewhere / "preload.big")) << "used the current directory";
    fs::remove_all(top);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Port,
    ::testing::Values(Row{"Installed", 0x00, 0x64, "Quorvane: Popups uninstalled\n"},
                      Row{"Uninstalled", 0x64, 0x00, ""}, Row{"OtherValue", 0x41, 0x41, ""},
                      Row{"NoArchive", {}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
