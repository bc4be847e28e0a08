#pragma once
// An executable location fixed by the test: a path, or none when it "cannot be determined".
#include <filesystem>
#include <optional>

#include "platform/exe_path.h"

namespace orvane::test {

class FakeExePath final : public ExePath {
public:
    explicit FakeExePath(std::optional<std::filesystem::path> p) : path_(std::move(p)) {}
    std::optional<std::filesystem::path> executable() const override { return path_; }

private:
    std::optional<std::filesystem::path> path_;
};

}  // namespace orvane::test
