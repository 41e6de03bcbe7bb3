// The values completion scripts offer for platform arguments, from the
// platform registry: the names use lines give them ("platform-key",
// "中文平台名", "platform") and flags named "platform".
#include "cmd/commands.hpp"

#include "platform/platform.hpp"

#include <string>
#include <vector>

namespace vmer::cmd {

void RegisterCompletionValues(cli::Command& root) {
  std::vector<std::string> keys, names;
  for (const auto& p : platform::All()) {
    keys.emplace_back(p.key);
    names.emplace_back(p.chineseName);
  }
  std::vector<std::string> both = keys;
  both.insert(both.end(), names.begin(), names.end());
  root.valueSets["platform-key"] = keys;
  root.valueSets["中文平台名"] = names;
  root.valueSets["platform"] = both;
}

}  // namespace vmer::cmd
