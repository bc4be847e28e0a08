#pragma once
// "directory_exists": whether a path (a directory or a file) exists.
#include "engine/checker.h"
#include "platform/file_access.h"

namespace orvane {

CheckResult check_directory_exists(const CheckItemConfig& item, const FileAccess& files);

class DirExistsChecker final : public Checker {
public:
    explicit DirExistsChecker(const FileAccess& files) : files_(files) {}
    CheckResult check(const CheckItemConfig& item) const override {
        return check_directory_exists(item, files_);
    }

private:
    const FileAccess& files_;
};

}  // namespace orvane
