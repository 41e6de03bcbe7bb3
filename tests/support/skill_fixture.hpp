// A skill package written into a temporary folder: a complete, valid one by
// default, which a test then breaks file by file.
#pragma once

#include "support/temp_env.hpp"

#include <filesystem>
#include <string>

namespace vmer::testing {

inline std::string SkillDoc(const std::string& version = "3.2.2") {
  return "---\nname: mivora\nversion: " + version +
         "\ndescription: publish with vmer\nmetadata:\n  requires:\n    bins: [vmer]\n"
         "  cliHelp: vmer --help\n---\n\n# Mivora\n\n## 能力索引\n\n[快速开始](QUICKSTART.md)\n\n"
         "## 意图分流\n\n## 命令探索\n\n## 全局规则\n";
}

inline const char* DomainDoc() {
  return "# Domain\n\n适用范围：发布\n\n## 读取顺序\n\n1. [共享](../mivora-shared.md)\n\n"
         "## 常用命令\n\n`vmer publish`\n\n## 决策规则\n\n用户只说“发布”时先问平台。\n";
}

// Writes a valid package into dir (the folder itself is the package).
inline void WriteSkillPackage(const std::string& dir, const std::string& version = "3.2.2") {
  WriteFile(dir + "/SKILL.md", SkillDoc(version));
  WriteFile(dir + "/QUICKSTART.md", "# Quickstart\n\n[入口](./SKILL.md#能力索引)\n");
  WriteFile(dir + "/references/mivora-shared.md", "# Shared\n\nSee [web](https://example.com).\n");
  for (const char* name : {"publish", "accounts-and-env", "draft-and-material", "troubleshooting",
                           "install-and-sync"}) {
    WriteFile(dir + "/references/domains/" + name + ".md", DomainDoc());
  }
}

}  // namespace vmer::testing
