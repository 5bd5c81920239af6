// Unpacking hostile update archives at real size: each must be refused (or unpacked) in time that
// grows with the archive's size, not with the square of a name's or a link target's length.
#include <benchmark/benchmark.h>
#include <limits.h>

#include <filesystem>

#include "platform/linux/Archive.hpp"
#include "tests/support/HostileArchives.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UpdateBundles.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ZipEntry;

// Unpacks `entries` once per iteration into a fresh folder; `refused` says which outcome is right.
void unpackEach(benchmark::State& state, const std::vector<ZipEntry>& entries, bool refused) {
    testsupport::TempDir dir;
    testsupport::writeZip(dir / "a.zip", entries);
    state.counters["archive_KB"] = static_cast<double>(fs::file_size(dir / "a.zip")) / 1e3;
    int round = 0;
    for (auto _ : state) {
        const fs::path into = dir / ("out" + std::to_string(round++));
        fs::create_directories(into);
        auto unpacked = platform::Archive::unpackZip(dir / "a.zip", into);
        if (bool(unpacked) == refused) state.SkipWithError(unpacked ? "unpacked" : unpacked.error().c_str());
        state.PauseTiming();
        fs::remove_all(into);
        state.ResumeTiming();
    }
}

std::size_t roomBelowTemporary() {
    testsupport::TempDir probe;
    return PATH_MAX - 1 - fs::canonical(probe.path()).string().size() - 16;
}

void BM_DeepNamesAreRefused(benchmark::State& state) { unpackEach(state, testsupport::deepNameEntries(roomBelowTemporary()), true); }
BENCHMARK(BM_DeepNamesAreRefused)->Unit(benchmark::kMillisecond);

void BM_ALinkTargetOf64KiBIsRefused(benchmark::State& state) { unpackEach(state, testsupport::longTargetEntries(64 << 10), true); }
BENCHMARK(BM_ALinkTargetOf64KiBIsRefused)->Unit(benchmark::kMillisecond);

// Two thousand links through one link whose target is nearly PATH_MAX long: each is checked once.
void BM_LinksThroughALongLinkUnpack(benchmark::State& state) {
    auto entries = testsupport::longTargetEntries(PATH_MAX - 16);
    for (int i = 0; i < 2000; ++i) entries.push_back({"X.app/m" + std::to_string(i), ZipEntry::Kind::link, "l"});
    unpackEach(state, entries, false);
}
BENCHMARK(BM_LinksThroughALongLinkUnpack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
