// sha256_file (64 KiB reads from the file) against OpenSSL's one-shot digest of the same bytes held
// in memory, on a 256 MiB file. Prints the ratio of the two; the target is at most 1.1.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "online/program_files.h"

namespace {

// Each iteration hashes all 256 MiB, and the fill loop in Data steps 8 bytes at a time, so this
// must stay a multiple of 8.
constexpr std::size_t kSize = 256ull * 1024 * 1024;

struct Data {
    std::filesystem::path file;
    std::string bytes;

    // Fills the buffer from a xorshift sequence: each 64-bit state is written as 8 bytes, low byte
    // first. The seed must be nonzero, since a zero state would stay zero.
    Data() {
        file = std::filesystem::temp_directory_path() / ("orvane-sha256-bench-" + std::to_string(::getpid()));
        bytes.resize(kSize);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 0; i < kSize; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(x >> (8 * k));
        }
        // The file gets the same bytes as the buffer, so both benchmarks hash identical content.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~Data() { std::filesystem::remove(file); }
};

// A function-local static: the data is built on the first call only, and the file is removed at
// program exit.
Data& data() {
    static Data d;
    return d;
}

void BM_OneShotSha256(benchmark::State& state) {
    auto& d = data();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_Digest(d.bytes.data(), d.bytes.size(), md, &len, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(md);
    }
    // Throughput is iterations times 256 MiB; for example, 10 iterations count 2,560 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Sha256File(benchmark::State& state) {
    auto& d = data();
    for (auto _ : state) {
        auto r = orvane::sha256_file(d.file);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_OneShotSha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the time per iteration of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    // Stores the real seconds per iteration under the full benchmark name; a later run with the
    // same name overwrites the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.iterations > 0) seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    data();  // the file is written before any timing starts
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys carry the min_time suffix from the registrations above. If MinTime changes, these
    // lookups miss and no ratio is printed.
    auto base = reporter.seconds.find("BM_OneShotSha256/min_time:2.000");
    auto ours = reporter.seconds.find("BM_Sha256File/min_time:2.000");
    if (base != reporter.seconds.end() && ours != reporter.seconds.end())
        std::printf("sha256_file / one-shot SHA-256 = %.3f (target <= 1.1)\n", ours->second / base->second);
    benchmark::Shutdown();
    return 0;
}
