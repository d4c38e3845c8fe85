#pragma once
// Lines of a file as the read_file tool shows them to the model: each prefixed with
// its 1-based line number, right-aligned in six columns, and a tab.

#include <cstddef>
#include <string>
#include <vector>

namespace nokrem::agent {

// `first_index` is the zero-based position in the file of lines[0].
std::vector<std::string> number_lines(const std::vector<std::string>& lines, std::size_t first_index);

}  // namespace nokrem::agent
