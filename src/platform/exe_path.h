#pragma once
// Where the running executable lives.
#include <filesystem>
#include <optional>

namespace orvane {

class ExePath {
public:
    virtual ~ExePath() = default;
    // The full path of the running executable, or nothing when it cannot be determined.
    virtual std::optional<std::filesystem::path> executable() const = 0;
};

// The real one for this platform.
const ExePath& system_exe_path();

// The directory holding the executable; an empty path when the executable or its parent is unknown,
// so that names joined to it are relative to the working directory.
std::filesystem::path executable_dir(const ExePath& exe);

}  // namespace orvane
