// The updater's hot paths: the signature check of the whole app bundle, and the SHA-256 of a large
// update archive (streamed in 1 MiB reads) beside the digest of the same bytes in memory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "MarlowCore/InstallSupport.hpp"
#include "platform/foundation/Crypto.hpp"
#include "platform/linux/CodeSignature.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UpdateBundles.hpp"

namespace {

namespace fs = std::filesystem;

void BM_SignatureCheckOfTheAppBundle(benchmark::State& state) {
    testsupport::TempDir dir;
    testsupport::TestKey key;
    const fs::path app = dir / "Marlow.app";
    fs::copy(MARLOW_APP_BUNDLE, app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(app / "Contents/_CodeSignature");
    key.sign(app);
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(app))
        if (e.is_regular_file()) bytes += e.file_size();
    const auto trusted = key.trusted();
    for (auto _ : state) {
        auto identity = platform::CodeSignature::check(app, trusted);
        if (!identity) state.SkipWithError(identity.error().c_str());
        benchmark::DoNotOptimize(identity);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bundle_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_SignatureCheckOfTheAppBundle)->Unit(benchmark::kMillisecond);

constexpr std::size_t kArchiveBytes = 200u << 20;

void BM_SHA256Of200MBArchive(benchmark::State& state) {
    testsupport::TempDir dir;
    const fs::path archive = dir / "update.zip";
    {
        std::ofstream out(archive, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        for (std::size_t written = 0; written < kArchiveBytes; written += block.size()) out.write(block.data(), block.size());
    }
    for (auto _ : state) benchmark::DoNotOptimize(marlow::InstallSupport::sha256(archive));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kArchiveBytes));
}
BENCHMARK(BM_SHA256Of200MBArchive)->Unit(benchmark::kMillisecond);

// The same digest over bytes already in memory: the ceiling the streamed digest is measured against.
void BM_SHA256InMemory(benchmark::State& state) {
    std::string bytes(64u << 20, '\x5a');
    for (auto _ : state) benchmark::DoNotOptimize(platform::Crypto::sha256(std::string_view(bytes)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SHA256InMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
