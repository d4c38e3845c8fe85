/*
 * Numbers lines for the model: with first_index 9, lines[0] is numbered 10; numbers over six
 * digits widen the column.
 */
#include "agent/line_numbers.h"

#include <fmt/format.h>

namespace nokrem::agent {

std::vector<std::string> number_lines(const std::vector<std::string>& lines, std::size_t first_index) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) out.push_back(fmt::format("{:>6}\t{}", first_index + i + 1, lines[i]));
    return out;
}

}  // namespace nokrem::agent
