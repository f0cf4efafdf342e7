// Archives made up for the tests, and how to read, write and judge them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Bytes that differ from their neighbours. The marker's neighbours hold the two marker values,
// so a toggle one byte off shows.
inline Bytes Archive(std::size_t length, std::optional<unsigned char> marker) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 13);
    if (length > 699) bytes[699] = 0x00;
    if (length > 701) bytes[701] = 0x64;
    if (marker && length > 700) bytes[700] = *marker;
    return bytes;
}

// A large archive of noise.
inline Bytes RandomArchive(std::size_t length, unsigned char marker) {
    Bytes bytes(length);
    std::mt19937 random(static_cast<unsigned>(length));
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    bytes[700] = marker;
    return bytes;
}

// A new, empty folder in the temporary one, named by prefix and a random number.
inline std::filesystem::path FreshFolder(const std::string& prefix) {
    std::random_device random;
    auto folder = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
    std::filesystem::create_directories(folder);
    return folder;
}

// The whole file; empty when there is none.
inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return {};
    Bytes bytes(static_cast<std::size_t>(file.tellg()));
    file.seekg(0).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.flush()) << path;
}

// Every byte but the marker as it was, at the same length; the marker as it was or toggled.
inline ::testing::AssertionResult Intact(const Bytes& now, const Bytes& before) {
    if (now.size() != before.size())
        return ::testing::AssertionFailure() << "length " << now.size() << ", was " << before.size();
    const auto marker = before.begin() + 700;
    if (!std::equal(before.begin(), marker, now.begin()) || !std::equal(marker + 1, before.end(), now.begin() + 701))
        return ::testing::AssertionFailure() << "a byte other than the marker changed";
    const unsigned char toggled = *marker == 0x00 ? 0x64 : *marker == 0x64 ? 0x00 : *marker;
    if (now[700] != *marker && now[700] != toggled)
        return ::testing::AssertionFailure() << "the marker is " << int{now[700]};
    return ::testing::AssertionSuccess();
}
