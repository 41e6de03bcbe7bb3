// The publish command family: publishing one payload file to one platform,
// and "publish init", which writes an editable payload template.
#include "cmd/commands.hpp"

namespace vmer::cmd {

void RegisterPublish(cli::Command& root) {
  auto& publish = root.Add("publish <type> <中文平台名|platform-key> <payload.json> [clientId]",
                           "发布内容（单平台原子发布）", cli::Args::Between(3, 4),
                           [](cli::Context& ctx) { return ctx.cmd.Help(ctx.out); });
  publish.longDesc =
      "仅支持 payload.json 模式。发布前请先通过 prepare / schema fields "
      "获取表单字段和前置数据；需要完整骨架时再补 schema get，随后执行 validate 和 publish。";
  publish.Flags().String("publish-channel", "", "publish channel: \"cloud\" or \"local\"");
  publish.Flags().String("client-id", "", "client ID for local publish");
  publish.Flags().Bool("dry-run", false, "preview the publish request without performing the write");
  publish.Flags().Bool("auto-fallback-local", false,
                       "automatically retry with local publish when cloud publish fails due to "
                       "proxy availability");
  AddPublishInit(publish);
}

}  // namespace vmer::cmd
