#pragma once
// Paths and our UTF-8 text. On Windows a path is UTF-16 and std::filesystem's narrow forms use the
// ANSI code page, so every path made from or shown as text goes through these; on Linux the bytes
// pass unchanged.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace orvane
