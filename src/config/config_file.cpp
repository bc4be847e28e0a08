/*
 * Locates, reads and writes the check-list file. load_config takes the first existing one of up to
 * three places and hands it to load_config_file, which rejects bytes that are not UTF-8 before
 * parsing. save_config serialises the whole list before any write, so a serialisation error makes
 * no write call. Each error is the inner message behind a fixed context prefix.
 */
#include "config/config_file.h"

#include "config/check_config_yaml.h"
#include "platform/file_io.h"
#include "platform/os_file.h"
#include "util/utf8.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

const char* const kNotFound = "无法找到 check_config.yaml 配置文件";

// A place exists when its metadata can be read; a folder counts too.
bool place_exists(const fs::path& p) {
    return os::path_exists(p);
}

}  // namespace

std::optional<fs::path> build_source_dir() {
#ifdef ORVANE_BUILD_SOURCE_DIR
    return fs::path(ORVANE_BUILD_SOURCE_DIR);
#else
    return std::nullopt;
#endif
}

Result<CheckConfig> load_config() { return load_config(system_exe_path(), build_source_dir()); }

Result<CheckConfig> load_config(const ExePath& exe, const std::optional<fs::path>& source_dir) {
    fs::path beside = executable_dir(exe) / kConfigFileName;
    // Only existence is tested, not file type, so a folder with this name here is chosen and then
    // fails in load_config_file instead of letting the search go on.
    if (place_exists(beside)) return load_config_file(beside);

    auto exe_path = exe.executable();
    if (!exe_path || !exe_path->has_parent_path()) return make_error(kNotFound);

    fs::path chosen = exe_path->parent_path() / "resources" / kConfigFileName;
    if (!place_exists(chosen)) {
        if (!source_dir) return make_error(kNotFound);
        // A source directory with no parent, such as "src", makes the search look in
        // "./resources".
        fs::path parent = source_dir->has_parent_path() ? source_dir->parent_path() : fs::path(".");
        chosen = parent / "resources" / kConfigFileName;
        if (!place_exists(chosen)) return make_error(kNotFound);
    }
    if (!place_exists(chosen)) return make_error("配置文件不存在");
    return load_config_file(chosen);
}

Result<CheckConfig> load_config_file(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return make_error("读取配置文件失败: " + bytes.error());
    // Checked before parsing so that an encoding problem gets its own message instead of a parser
    // error.
    if (!is_valid_utf8(*bytes))
        return make_error("读取配置文件失败: stream did not contain valid UTF-8");
    auto config = parse_check_config(*bytes);
    if (!config) return make_error("解析配置文件失败: " + config.error());
    return std::move(config).value();
}

Result<void> save_config(const CheckConfig& config) { return save_config(config, system_exe_path()); }

Result<void> save_config(const CheckConfig& config, const ExePath& exe) {
    fs::path target = executable_dir(exe) / kConfigFileName;
    auto text = write_check_config(config);
    if (!text) return make_error("序列化配置失败: " + text.error());
    auto written = write_file_atomically(target, *text);
    if (!written) return make_error("写入配置文件失败: " + written.error());
    return {};
}

std::size_t remove_stale_config_writes(const ExePath& exe) {
    const fs::path dir = executable_dir(exe);
    if (dir.empty()) return 0;
    // Only temporaries whose target is check_config.yaml are considered, so temporaries of other
    // writes in the same folder are left alone.
    return remove_abandoned_temporaries(dir, [](std::string_view target) { return target == kConfigFileName; });
}

}  // namespace orvane
