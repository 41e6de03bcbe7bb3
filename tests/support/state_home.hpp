// A temporary home holding the program's folder with its files (the
// configuration with a key, its lock, the skill stamp, the publish
// journal) and files of the user's own beside it, for tests of the rule
// that keeps the program's files from being read or written as the
// caller's.
#pragma once

#include "support/temp_env.hpp"

#include <filesystem>

namespace vmer::testing {

struct StateHome {
  TempDir home;
  ScopedEnv homeEnv{"HOME", home.path()};
  ScopedEnv configEnv{"MIVORA_CONFIG", std::nullopt};
  StateHome() {
    WriteFile(home / ".vmer/config.json", "{\"apiKey\":\"sk-secret\"}\n");
    WriteFile(home / ".vmer/config.json.lock", "");
    WriteFile(home / ".vmer/skills.stamp", "1.0.0\n");
    WriteFile(home / ".vmer/publish-journal.jsonl", "");
    WriteFile(home / "cover.png", "png");
    WriteFile(home / "work/mine.json", "{}");
    std::filesystem::create_directories(home / "media");
  }
};

}  // namespace vmer::testing
