// Unpacking hostile update archives at real size: each must be refused (or unpacked) in time that
// grows with the archive's size, not with the square of a name's or a link target's length. Also an
// archive of 20,000 empty files under 500 folders, side by side and nested in one chain: its folders
// are opened once for all the files they hold (goal: under 2 s).
#include <benchmark/benchmark.h>
#include <limits.h>

#include <filesystem>

#include "platform/linux/Archive.hpp"
#include "tests/support/HostileArchives.hpp"
#include "tests/support/RawZip.hpp"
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

// 20,000 empty files under 500 folders, unpacked once per iteration; each unpack must make every one.
void unpackManyFiles(benchmark::State& state, bool nested) {
    testsupport::TempDir dir;
    testsupport::writeRawZip(dir / "a.zip", testsupport::emptyFilesInFolders(20'000, 500, nested));
    state.counters["archive_KB"] = static_cast<double>(fs::file_size(dir / "a.zip")) / 1e3;
    int round = 0;
    for (auto _ : state) {
        const fs::path into = dir / ("out" + std::to_string(round++));
        fs::create_directories(into);
        auto unpacked = platform::Archive::unpackZip(dir / "a.zip", into);
        state.PauseTiming();
        if (!unpacked) {
            state.SkipWithError(unpacked.error().c_str());
            break;
        }
        std::size_t files = 0, folders = 0;
        for (auto it = fs::recursive_directory_iterator(into); it != fs::recursive_directory_iterator(); ++it)
            (it->is_directory() ? folders : files) += 1;
        if (files != 20'000 || folders != 501) {
            state.SkipWithError("the unpack did not make the 20,000 files and 501 folders");
            break;
        }
        fs::remove_all(into);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 20'000);
}

void BM_Unpack20000EmptyFilesIn500SideBySideFolders(benchmark::State& state) { unpackManyFiles(state, false); }
BENCHMARK(BM_Unpack20000EmptyFilesIn500SideBySideFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Unpack20000EmptyFilesIn500NestedFolders(benchmark::State& state) { unpackManyFiles(state, true); }
BENCHMARK(BM_Unpack20000EmptyFilesIn500NestedFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
