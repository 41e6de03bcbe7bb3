// Installing the skill package with the outside `skills` installer (run
// directly or through `npx`), and recording what was installed.
#pragma once

#include "core/error.hpp"

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

namespace vmer::skills {

// How long the installer may run before it and its children are stopped.
inline constexpr std::chrono::milliseconds kInstallTimeout = std::chrono::minutes(2);

// The installer invocation: the executable found and its arguments.
struct SkillsRunner {
  std::string path;
  std::vector<std::string> args;
};

// `skills add <skillDir> [-g] -y` when `skills` is on PATH, else the same
// through `npx -y skills`; fails with the missing_dependency error when
// neither is found.
core::Result<SkillsRunner> ResolveSkillsRunner(bool globalInstall, const std::string& skillDir);

// Runs the installer for skillDir with its output passed through to out and
// err, then records the version in SKILL.md in the stamp. The stamp is
// written only after the installer exited with status 0. Returns the
// runner used and the version written.
struct SyncOutcome {
  SkillsRunner runner;
  std::string version;
};
core::Result<SyncOutcome> SyncSkill(const std::string& skillDir, bool globalInstall,
                                    std::ostream& out, std::ostream& err,
                                    std::chrono::milliseconds timeout = kInstallTimeout);

}  // namespace vmer::skills
