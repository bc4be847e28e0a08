/*
 * Reads whole files and writes files atomically through a hidden temporary beside the target.
 * Temporary names carry a random token and a keyed SipHash of the target name and the token;
 * temporary_sibling_target recomputes that hash, so remove_abandoned_temporaries only touches
 * names this code could have made. write_file_atomically creates the temporary, writes and syncs
 * it, then lets os::commit_file replace the target.
 */
#include "platform/file_io.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

#include "platform/os_file.h"
#include "util/os_error.h"
#include "util/path_text.h"
#include "util/siphash.h"

namespace orvane {

namespace fs = std::filesystem;

Result<std::string> read_file_bytes(const fs::path& path) {
    os::FileHandle fd = os::open_file(path, os::OpenMode::read);
    if (fd == os::kBadFile) return make_error(os_error_text(os::last_os_error()));
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        std::ptrdiff_t n = os::read_file(fd, buf, sizeof buf);
        if (n < 0) {
            // The error number is taken before close_file, which could otherwise overwrite it.
            int e = os::last_os_error();
            os::close_file(fd);
            return make_error(os_error_text(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    os::close_file(fd);
    return out;
}

namespace {

constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr std::size_t kTokenDigits = 32;
constexpr std::size_t kCheckDigits = 16;
// A fixed key: the hash is no secret, it tells our names from names that only look alike.
constexpr std::uint64_t kNameKey0 = 0x6f7276616e652d74, kNameKey1 = 0x6d702d6e616d6573;

// Writes the low digits*4 bits, rightmost digit first and zero-padded: hex_digits(0xab, 4) gives
// 00ab, and higher bits are dropped.
std::string hex_digits(std::uint64_t value, std::size_t digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(digits, '0');
    for (std::size_t i = digits; i-- > 0; value >>= 4) out[i] = kHex[value & 15];
    return out;
}

std::string name_check(std::string_view target, std::string_view token) {
    std::string message(target);
    message += '\0';
    message += token;
    return hex_digits(siphash13(kNameKey0, kNameKey1, message), kCheckDigits);
}

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// 128 random bits as hex; a counter and the clock keep names apart should the source fail.
std::string random_token() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t words[2] = {0, 0};
    try {
        std::random_device source;
        // If random_device throws, the words stay zero and only the clock, counter and process id
        // below set tokens apart.
        for (auto& w : words) w = (std::uint64_t{source()} << 32) ^ source();
    } catch (...) {
    }
    const auto stamp = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    words[0] ^= stamp;
    // The counter keeps two tokens made by one process at one clock tick apart.
    words[1] ^= (counter++ << 32) ^ os::current_process_id();
    return hex_digits(words[0], 16) + hex_digits(words[1], 16);
}

}  // namespace

fs::path temporary_sibling(const fs::path& target) {
    const std::string target_name = path_to_utf8(target.filename());
    const std::string token = random_token();
    std::string name = ".";
    name += target_name;
    name += kTemporaryMarker;
    name += token;
    name += '-';
    name += name_check(target_name, token);
    // For example, dir/config.json becomes dir/.config.json.tmp-<32 hex>-<16 hex>; a target
    // without a parent gives a bare name, relative to the working directory.
    return target.has_parent_path() ? target.parent_path() / path_from_utf8(name) : path_from_utf8(name);
}

std::optional<std::string> temporary_sibling_target(std::string_view name) {
    // kTail is 5 + 32 + 1 + 16 = 54; with the leading dot and at least one target character, the
    // shortest accepted name is 56 long.
    constexpr std::size_t kTail = kTemporaryMarker.size() + kTokenDigits + 1 + kCheckDigits;
    if (name.size() < 2 + kTail || name[0] != '.') return std::nullopt;
    const std::string_view target = name.substr(1, name.size() - 1 - kTail);
    const std::string_view tail = name.substr(name.size() - kTail);
    const std::string_view token = tail.substr(kTemporaryMarker.size(), kTokenDigits);
    const std::string_view check = tail.substr(kTemporaryMarker.size() + kTokenDigits + 1);
    // Uppercase hex fails is_lower_hex, and a name whose check differs from the recomputed hash of
    // its own target and token is rejected.
    if (tail.substr(0, kTemporaryMarker.size()) != kTemporaryMarker ||
        tail[kTemporaryMarker.size() + kTokenDigits] != '-' || !is_lower_hex(token) || !is_lower_hex(check) ||
        check != name_check(target, token))
        return std::nullopt;
    return std::string(target);
}

Result<TemporaryFile> create_temporary_sibling(const fs::path& target) {
    int last = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Each attempt draws a fresh name; only an already-exists error is retried, up to 16
        // times.
        TemporaryFile tmp{temporary_sibling(target), os::kBadFile};
        tmp.file = os::open_file(tmp.path, os::OpenMode::create_new);
        if (tmp.file != os::kBadFile) return tmp;
        last = os::last_os_error();
        if (!os::is_already_exists(last)) break;
    }
    return make_error(os_error_text(last));
}

std::size_t remove_abandoned_temporaries(const fs::path& dir, const std::function<bool(std::string_view)>& wanted) {
    std::size_t removed = 0;
    std::error_code ec;
    // A directory that cannot be opened, or an iteration error, ends the scan quietly with the
    // count so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto target = temporary_sibling_target(path_to_utf8(it->path().filename()));
        if (!target || !wanted(*target)) continue;
        // Only names that pass the check and `wanted` reach os::remove_abandoned_file, and only
        // its true results are counted.
        if (os::remove_abandoned_file(it->path())) ++removed;
    }
    return removed;
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
    auto created = create_temporary_sibling(target);
    if (!created) return make_error(created.error());
    const fs::path tmp = created->path;
    os::FileHandle fd = created->file;

    auto fail = [&](int e) -> Result<void> {
        os::discard_file(fd, tmp);
        os::close_file(fd);
        return make_error(os_error_text(e));
    };
    // Write and flush failures discard the temporary before closing its handle; the target is
    // never touched on these paths.
    if (!os::write_all(fd, bytes.data(), bytes.size())) return fail(os::last_os_error());
    if (!os::sync_file(fd)) return fail(os::last_os_error());
    // Named only now that it is complete, and renamed while still held: never a moment as an
    // abandoned file.
    if (!os::commit_file(fd, tmp, target)) return make_error(os_error_text(os::last_os_error()));
    return {};
}

}  // namespace orvane
