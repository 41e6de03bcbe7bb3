/*
 * Turns a match by the own-file check into a usage error that names the path, and lets other files
 * through with no error.
 */
#include "media/private_state.hpp"

#include "config/config.hpp"
#include "config/own_files.hpp"
#include "core/file.hpp"
#include "core/json.hpp"

namespace vmer::media {

core::Status RefusePrivateState(int fd, const std::string& path) {
  if (!config::IsOwnFile(fd, path)) return std::nullopt;
  std::string folder;
  // Finding the folder only fills in the error's details: if either lookup fails, configDir stays
  // empty and the refusal stands.
  if (auto configPath = config::PreviewConfigPath(); configPath.ok()) {
    if (auto abs = core::AbsPath(*configPath); abs.ok()) folder = core::ParentDir(*abs);
  }
  return core::Error::Usage("refusing to upload the program's own configuration or state",
                            core::Json{{"path", path}, {"configDir", folder}})
      .WithHint(
          "配置目录中的文件（包括保存 apiKey 的配置文件和技能版本记录）不能上传；请选择其他文件。");
}

}  // namespace vmer::media
