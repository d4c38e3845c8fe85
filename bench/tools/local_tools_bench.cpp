// Usage: local_tools_bench <grep|grep-i|glob> <pattern> <runs> <root>...
// Runs the tool once per root for every run (one warm-up run first) and prints the
// median wall time of a whole run in milliseconds, then the last run's answers.
// grep-i is grep with case_insensitive set. Runs 0: one run and no warm-up, for timing
// the whole process from outside beside a peer's.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/glob_grep.h"

int main(int argc, char** argv) {
    using nokrem::util::Json;
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <grep|grep-i|glob> <pattern> <runs> <root>...\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    std::string pattern = argv[2];
    int asked = std::stoi(argv[3]);
    int runs = std::max(1, asked);
    std::vector<std::string> roots(argv + 4, argv + argc);

    std::vector<double> times;
    std::string answers;
    for (int run = asked == 0 ? 1 : 0; run <= runs; ++run) {
        answers.clear();
        auto start = std::chrono::steady_clock::now();
        for (const auto& root : roots) {
            // A limit no answer reaches, so the whole tree is searched.
            Json input{{"pattern", pattern}, {"path", root}, {"limit", 1000000}};
            if (mode == "grep-i") input["case_insensitive"] = true;
            auto out = mode != "glob" ? nokrem::tools::execute_grep(input, std::nullopt)
                                      : nokrem::tools::execute_glob(input, std::nullopt);
            answers += out ? *out : out.error();
            answers += "\n";
        }
        auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (run > 0) times.push_back(elapsed);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.2f\n", times[times.size() / 2]);
    std::fputs(answers.c_str(), stdout);
    return 0;
}
