// A plain-text table for a person: columns padded to the widest cell as a
// terminal shows it (CJK characters take two columns), separated by two
// spaces. The JSON document stays the answer for programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::cmd {

// The columns text takes on a terminal: East Asian wide and full-width
// characters count two, combining marks none, everything else one.
std::size_t DisplayWidth(std::string_view text);

// The header and the rows, each line ending with a line break; cells are
// shown printable (control characters never reach the terminal), empty ones
// as "-".
std::string TextTable(const std::vector<std::string>& header,
                      const std::vector<std::vector<std::string>>& rows);

}  // namespace vmer::cmd
