/*
 * Creates uniquely named temporary directories and wraps one in ScratchDir, which can write files
 * into it and deletes the whole tree on destruction.
 */
#include "support/scratch_dir.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

namespace orvane::test {

std::filesystem::path make_temporary_directory(const std::string& prefix) {
    // A random name, created only when it did not exist yet (the same on every system).
    static std::mt19937_64 rng(std::random_device{}() ^
                               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static std::mutex mu;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t n;
        {
            std::lock_guard lock(mu);
            // One generator is shared by all callers, so the mutex keeps concurrent tests from
            // drawing at once.
            n = rng();
        }
        // n % 10^12 keeps the suffix to at most 12 digits, e.g. "orvane-test-123456789012".
        auto p = std::filesystem::temp_directory_path() / (prefix + std::to_string(n % 1000000000000ull));
        // create_directory answers false when the name exists, so a clash draws another number;
        // after 100 clashes it throws.
        if (std::filesystem::create_directory(p)) return p;
    }
    throw std::runtime_error("no temporary directory");
}

ScratchDir::ScratchDir() : path_(make_temporary_directory("orvane-test-")) {}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path ScratchDir::write(const std::string& name, std::string_view bytes) const {
    auto p = path_ / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p;
}

}  // namespace orvane::test
