// fs_grep against GNU `grep -rE` and fs_glob against `find -path` on one tree,
// in the same run. Usage: box_search_bench [root] [regex] [glob] [find-path].
// Pick a regex with fewer than 2,000 hits: fs_grep stops at 2,000 matches.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "boxes/fs_search.hpp"
#include "boxes/spawn.hpp"

namespace {

// Runs f `runs` times and returns the fastest wall time in seconds on the monotonic clock, so one
// slow run does not skew the figure; with runs of 0 or less it returns 1e18.
template <class F>
double best_of(int runs, F&& f) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

// Counts newline characters; grep and find print one line per hit, so this equals their hit count,
// but a last line without a trailing newline is not counted.
std::size_t lines(const std::string& s) {
    std::size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root = argc > 1 ? argv[1] : "/usr/include/boost";
    std::string regex = argc > 2 ? argv[2] : "BOOST_ASIO_HAS_IO_URING|BOOST_NO_CXX11_HDR_TYPE_TRAITS";
    std::string glob = argc > 3 ? argv[3] : "**/detail/impl/*.ipp";
    std::string find_path = argc > 4 ? argv[4] : "*/detail/impl/*.ipp";
    // PATH is handed to run_program to locate grep and find; when it is unset a fixed fallback is
    // used.
    const char* p = std::getenv("PATH");
    std::string path = p ? p : "/usr/bin:/bin";
    const int runs = 5;

    // Each timed run overwrites these counts, so the printed hit counts come from the last of the
    // five runs.
    std::size_t ours_hits = 0, grep_hits = 0, glob_hits = 0, find_hits = 0;
    auto ours = best_of(runs, [&] {
        auto r = vantelle_server::box_agent::fs_grep_handler({{"pattern", regex}, {"root", root}});
        // The hit count comes from the handler's JSON meta text; a missing "count" reads as 0.
        ours_hits = nlohmann::json::parse(r.meta).value("count", 0u);
    });
    auto grep = best_of(runs, [&] {
        auto r = vantelle_server::boxes::run_program("grep", {"-rE", regex, root}, path, true);
        // A failed spawn (empty result) counts as 0 hits rather than aborting the run.
        grep_hits = r ? lines(r->output) : 0;
    });
    auto ours_glob = best_of(runs, [&] {
        auto r = vantelle_server::box_agent::fs_glob_handler({{"pattern", glob}, {"root", root}});
        glob_hits = nlohmann::json::parse(r.meta).value("count", 0u);
    });
    auto find = best_of(runs, [&] {
        auto r = vantelle_server::boxes::run_program("find", {root, "-type", "f", "-path", find_path}, path, true);
        find_hits = r ? lines(r->output) : 0;
    });
    // A ratio above 1 means our handler was slower than the system tool.
    std::printf("fs_grep %.3fs (%zu hits)  grep -rE %.3fs (%zu hits)  ratio ours/grep %.2f\n", ours, ours_hits, grep,
                grep_hits, ours / grep);
    std::printf("fs_glob %.3fs (%zu hits)  find -path %.3fs (%zu hits)  ratio ours/find %.2f\n", ours_glob, glob_hits,
                find, find_hits, ours_glob / find);
}
