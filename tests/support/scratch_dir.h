#pragma once
// A fresh temporary directory for one test, removed with everything in it afterwards.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::test {

// A new, empty directory in the system's temporary folder, named "<prefix><random digits>".
std::filesystem::path make_temporary_directory(const std::string& prefix);

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes `bytes` to `name` inside the directory and returns its full path.
    std::filesystem::path write(const std::string& name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

}  // namespace orvane::test
