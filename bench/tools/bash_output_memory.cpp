// Peak memory of the bash tool while a command prints without end: `yes` until the
// call's time limit. Prints the peak resident size before and after the call and
// the growth, in MB; the kept output is bounded, so the growth stays flat however
// much the command prints.
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

#include "tools/bash.h"

namespace {

double peak_rss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const double before = peak_rss_mb();
    auto out = nokrem::tools::execute_bash(nokrem::util::Json{{"command", "yes"}, {"timeout", seconds}}, std::nullopt,
                                           std::nullopt);
    const double after = peak_rss_mb();
    std::printf("yes for %d s: %s; peak RSS %.1f MB before, %.1f MB after, growth %.1f MB\n", seconds,
                out.has_value() ? "finished" : out.error().c_str(), before, after, after - before);
    return 0;
}
