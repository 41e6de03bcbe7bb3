/*
 * Runs an external installer on a skill folder and records the version that was installed.
 * SyncSkill first asks ResolveSkillsRunner for a program and arguments, then runs it under a time
 * limit while passing its output on. Every failure returns early, so the version is read and
 * stamped only as the last steps.
 */
#include "skills/installer.hpp"

#include "core/json.hpp"
#include "core/process.hpp"
#include "skills/package.hpp"
#include "skills/stamp.hpp"

#include <ostream>

namespace vmer::skills {

core::Result<SkillsRunner> ResolveSkillsRunner(bool globalInstall, const std::string& skillDir) {
  // A folder named like an option is passed as a path, never as an option.
  std::string folder = skillDir.starts_with('-') ? "./" + skillDir : skillDir;
  std::vector<std::string> args = {"add", folder};
  if (globalInstall) args.push_back("-g");
  args.push_back("-y");
  if (auto skills = core::FindExecutable("skills")) return SkillsRunner{*skills, args};
  if (auto npx = core::FindExecutable("npx")) {
    // The leading "-y" belongs to npx and the trailing one to the installer. With folder "pkg" and
    // a global install the arguments become `-y skills add pkg -g -y`.
    args.insert(args.begin(), {"-y", "skills"});
    return SkillsRunner{*npx, args};
  }
  return core::Error::Usage("skills installer not found in PATH",
                            core::Json{{"binaries", {"skills", "npx"}}})
      .WithCategory("missing_dependency")
      .WithHint("请先安装 `skills` 或 Node.js（含 `npx`），然后重试 `vmer skill sync`。")
      .WithNextCommand("node --version");
}

core::Result<SyncOutcome> SyncSkill(const std::string& skillDir, bool globalInstall,
                                    std::ostream& out, std::ostream& err,
                                    std::chrono::milliseconds timeout) {
  auto runner = ResolveSkillsRunner(globalInstall, skillDir);
  if (!runner) return std::move(runner).error();
  // What was printed so far goes ahead of the installer's own output.
  out.flush();
  err.flush();
  core::ProcessOptions options;
  options.timeout = timeout;
  options.passOut = &out;
  options.passErr = &err;
  auto run = core::RunProcess(runner->path, runner->args, options);
  if (!run) return std::move(run).error();
  // Tested before the exit status so that a time-out gets its own retryable error instead of the
  // general status text.
  if (run->timedOut) {
    std::string limit = core::DurationText(timeout);
    return core::Error::Remote("skills sync timed out after " + limit,
                               core::Json{{"timeout", limit}})
        .WithCategory("timeout")
        .WithRetryable(true)
        .WithHint(
            "稍后重试；如果网络较慢，先单独运行 `npx -y skills add <skillDir> -y` 观察安装日志。");
  }
  if (!run->Success()) return core::Error::Plain(run->StatusText());
  // An error from here on comes after the installer has succeeded: the skill is installed but the
  // stamp was not updated.
  auto version = SkillVersion(skillDir);
  if (!version) return std::move(version).error();
  if (auto failed = WriteStamp(*version); !failed.ok()) return std::move(failed).error();
  return SyncOutcome{std::move(*runner), std::move(*version)};
}

}  // namespace vmer::skills
