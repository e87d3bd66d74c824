// Whole files in and out, for test input and captured output.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::test {

// The whole file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Everything in the file open at `fd`, from its start, whatever the descriptor's offset.
std::string read_descriptor(int fd);

// Creates or replaces the file with exactly these bytes; throws std::runtime_error on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);
void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes);

}  // namespace quorvel::test
