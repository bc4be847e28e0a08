#pragma once
// Where the running program lives, and the digest of a file.
#include <filesystem>
#include <string>

#include "platform/exe_path.h"
#include "util/result.h"

namespace orvane {

// The directory of the running executable; "获取程序路径失败: {}" or "无法定位程序目录".
Result<std::filesystem::path> exe_dir(const ExePath& exe = system_exe_path());

// The executable's file name without its last extension, or "orvane" when there is none.
std::string exe_stem(const ExePath& exe = system_exe_path());

// SHA-256 of the file as 64 lowercase hex digits, read in 64 KiB pieces;
// "打开文件失败: {}" or "读取文件失败: {}".
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace orvane
