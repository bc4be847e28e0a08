/*
 * Locates the running executable's directory and base name through an ExePath, and computes a
 * file's SHA-256 as lowercase hex by streaming it through OpenSSL's EVP digest interface.
 */
#include "online/program_files.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/os_file.h"
#include "util/os_error.h"
#include "util/utf8.h"
#include "util/path_text.h"

namespace orvane {

namespace fs = std::filesystem;

Result<fs::path> exe_dir(const ExePath& exe) {
    auto path = exe.executable();
    // The executable's path is not available at all: the system tells no more than that.
    if (!path) return make_error("获取程序路径失败: " + os_error_text(ENOENT));
    // Rejects a path that is only a root such as "/", a bare file name with no directory part, or
    // one whose parent is itself; "/opt/app/orvane" yields "/opt/app".
    if (!path->has_relative_path() || !path->has_parent_path() || path->parent_path() == *path)
        return make_error("无法定位程序目录");
    return path->parent_path();
}

std::string exe_stem(const ExePath& exe) {
    auto path = exe.executable();
    if (!path) return "orvane";
    fs::path name = path->filename();
    // An empty file name (a path ending in a separator) or ".." has no stem that names the
    // program, so the fallback is used.
    if (name.empty() || name == "..") return "orvane";
    // stem() drops only the last extension: "orvane.exe" gives "orvane", "orvane.beta.exe" gives
    // "orvane.beta".
    return to_lossy_utf8(path_to_utf8(name.stem()));
}

Result<std::string> sha256_file(const fs::path& path) {
    os::FileHandle fd = os::open_file(path, os::OpenMode::read);
    if (fd == os::kBadFile) return make_error("打开文件失败: " + os_error_text(os::last_os_error()));
    // Closes the handle on every return below, each error path included.
    struct Closer {
        os::FileHandle fd;
        ~Closer() { os::close_file(fd); }
    } closer{fd};

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // A context that cannot be made or initialised is reported as an out-of-memory read failure.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return make_error("读取文件失败: " + os_error_text(os::out_of_memory_error()));
    constexpr std::size_t kBuffer = 64 * 1024;
    std::vector<unsigned char> buf(kBuffer);
    for (;;) {
        // Short reads are fine: the loop hashes whatever arrives and stops only on 0 (end of file)
        // or on a negative error.
        std::ptrdiff_t n = os::read_file(fd, reinterpret_cast<char*>(buf.data()), kBuffer);
        if (n < 0) return make_error("读取文件失败: " + os_error_text(os::last_os_error()));
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * len);
    // Each byte becomes two digits, high nibble first: 0x3A gives "3a", so SHA-256's 32 bytes give
    // 64 digits.
    for (unsigned int i = 0; i < len; ++i) {
        hex += kHex[md[i] >> 4];
        hex += kHex[md[i] & 0xF];
    }
    return hex;
}

}  // namespace orvane
