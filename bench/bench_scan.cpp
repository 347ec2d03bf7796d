// A folder scan of 10,000 files the engine does not handle, against a bare
// std::filesystem walk of the same tree: what the scan adds to the walk
// itself (the listing by hand, the extension rule, the set lookup) should
// stay small. Prints the ratio of the two; the aim is at most 1.5.
#include "engine/audio.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int FOLDERS = 100;
constexpr int FILES_PER_FOLDER = 100; // 10,000 files in all

const char* const NAMES[] = {"photo.jpg", "notes.txt", "README", "session.als", "take.wav.asd"};

fs::path make_tree()
{
    std::string pattern = (fs::temp_directory_path() / "bench_scan-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    const fs::path root = pattern;
    for (int d = 0; d < FOLDERS; ++d) {
        const fs::path dir = root / ("folder" + std::to_string(d));
        fs::create_directory(dir);
        for (int f = 0; f < FILES_PER_FOLDER; ++f)
            std::ofstream(dir / (std::to_string(f) + NAMES[f % std::size(NAMES)])) << "x";
    }
    return root;
}

const fs::path& tree()
{
    static const fs::path root = make_tree();
    return root;
}

void BM_filesystem_walk(benchmark::State& st)
{
    for (auto _ : st) {
        long files = 0;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(tree()))
            files += !e.is_directory();
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_filesystem_walk)->Unit(benchmark::kMillisecond);

void BM_scan_folder(benchmark::State& st)
{
    for (auto _ : st) {
        audio::ScanResult r = audio::scan_folder(tree().string());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_scan_folder)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per iteration for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_None) {}

    std::map<std::string, double> seconds;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    audio::load(); // as the program does, before anything else
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto walk = reporter.seconds.find("BM_filesystem_walk");
    const auto scan = reporter.seconds.find("BM_scan_folder");
    if (walk != reporter.seconds.end() && scan != reporter.seconds.end())
        std::cout << "scan_folder / std::filesystem walk, 10000 non-audio files: " << std::setprecision(3)
                  << scan->second / walk->second << " (aim: at most 1.5)\n";
    fs::remove_all(tree());
    benchmark::Shutdown();
}
