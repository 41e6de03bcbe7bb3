// The upload command: one local file or remote URL sent to the service's
// object storage, printing the uploaded resource object; --dry-run shows
// what would be uploaded without reading or sending anything.
#include "cmd/commands.hpp"

#include "api/runtime.hpp"
#include "cmd/runner.hpp"
#include "core/next_command.hpp"
#include "core/text.hpp"
#include "media/upload.hpp"

namespace vmer::cmd {
namespace {

constexpr std::string_view kUsageLine = core::next::kUpload;

// The one source named by the positional argument, --file or --url.
core::Result<std::string> ResolveUploadSource(const std::vector<std::string>& args,
                                              const std::string& file, const std::string& url) {
  // Catches a resource type typed ahead of the path. For "upload video a.mp4" the args are
  // {"video", "a.mp4"}, size 2, and both words are echoed under "received". This check comes
  // before the flags are looked at.
  if (args.size() > 1) {
    return core::Error::Usage("upload accepts exactly one file path or URL",
                              core::Json{{"received", args}, {"usage", std::string(kUsageLine)}})
        .WithHint("上传命令只接收一个资源路径或 URL，不接收资源类型子命令；请使用 \"" +
                  std::string(kUsageLine) + "\"。")
        .WithNextCommand(std::string(kUsageLine));
  }
  std::vector<std::string> candidates;
  // Blank values do not count as a source: an unset flag holds "" and a value of only spaces trims
  // to "", so both are skipped. What is kept is the trimmed text, which is also what gets
  // uploaded.
  auto add = [&](const std::string& value) {
    std::string trimmed = core::TrimSpace(value);
    if (!trimmed.empty()) candidates.push_back(std::move(trimmed));
  };
  if (!args.empty()) add(args.front());
  add(file);
  add(url);
  if (candidates.size() == 1) return candidates.front();
  // Values are counted, not compared: the same path given as the argument and as --file makes two
  // candidates and is refused. The error lists them in the order argument, --file, --url.
  if (candidates.size() > 1) {
    return core::Error::Usage("upload accepts exactly one source", core::Json(candidates))
        .WithHint("请在位置参数、--file、--url 三者中只保留一个输入来源。");
  }
  // Reached when no candidate is left, including when the values given were all blank.
  return core::Error::Usage(media::kRequireSourceMessage)
      .WithHint(media::kRequireSourceHint)
      .WithNextCommand(std::string(core::next::kUploadCover));
}

struct UploadFlags {
  std::string bucket;
  std::string file;
  std::string url;
  bool dryRun = false;
  bool autoMeta = true;
};

core::Status RunUpload(cli::Context& ctx, const UploadFlags& f) {
  // Shared by the three steps through reference captures: validate fills it, then dryRun or
  // execute reads it, so validate has to run first. The captures also mean that the flow must
  // finish inside this function, as RunFlow's result is returned directly.
  std::string source;
  Flow flow;
  flow.validate = [&]() -> core::Status {
    auto resolved = ResolveUploadSource(ctx.args, f.file, f.url);
    if (!resolved.ok()) return std::move(resolved).error();
    source = std::move(*resolved);
    return std::nullopt;
  };
  // Works from the source, bucket and autoMeta alone and loads no runtime, so a preview does not
  // depend on the configuration being loadable.
  flow.dryRun = [&]() -> core::Result<FlowResult> {
    auto preview = media::Preview(source, f.bucket, f.autoMeta);
    if (!preview.ok()) return std::move(preview).error();
    core::OrderedJson data = core::OrderedJson::object();
    data["dryRun"] = true;
    data["request"] = preview->ToJson();
    return FlowResult{"upload.dry-run", std::move(data)};
  };
  // The runtime is loaded here and not earlier, so a bad source is reported before any
  // configuration problem.
  flow.execute = [&]() -> core::Result<FlowResult> {
    auto runtime = api::LoadRuntime();
    if (!runtime.ok()) return std::move(runtime).error();
    auto uploaded = media::Upload(runtime->client, source, f.bucket, f.autoMeta);
    if (!uploaded.ok()) return std::move(uploaded).error();
    return FlowResult{"upload", uploaded->ToJson()};
  };
  return RunFlow(ctx.reply, f.dryRun, flow);
}

}  // namespace

void RegisterUpload(cli::Command& root) {
  // The argument is optional because --file or --url can replace it. Extra arguments are let
  // through here so that ResolveUploadSource can answer them with its own hint and next command.
  auto& upload = root.Add("upload [file_path_or_url]", "上传资源", cli::Args::Any());
  upload.longDesc =
      "上传本地文件或 URL 资源。\n默认上传到 cloud-publish；素材库资源使用 --bucket "
      "material-library。\n可通过位置参数、--file 或 --url 指定唯一资源来源。";
  auto& f = upload.Own<UploadFlags>();
  upload.Flags().String("bucket", media::kCloudPublishBucket, "upload bucket", &f.bucket);
  upload.Flags().String("file", "", "local file path to upload", &f.file);
  upload.Flags().String("url", "", "remote URL to upload", &f.url);
  upload.Flags().Bool("dry-run", false, "preview upload request without performing the write",
                      &f.dryRun);
  upload.Flags().Bool("auto-meta", true, "extract media metadata automatically for uploaded assets",
                      &f.autoMeta);
  upload.tool = kMediaWriteTool;
  upload.tool.longRunning = true;
  upload.tool.title = "Upload media";
  upload.tool.about =
      "Uploads a video, image or file; answers with the resource object (key, url, size, "
      "dimensions) that goes into the payload's video, images or cover fields. Call before "
      "validate, once per file.";
  // A tool caller sees one input, "source", in place of the argument and the two flags, so the
  // clash between several sources cannot be expressed there. It is marked required below because
  // the command line form has the argument as optional.
  upload.tool.renamed = {{"file_path_or_url", "source"}};
  upload.tool.omitFlags = {{"file", "source"}, {"url", "source"}};
  upload.tool.requiredInputs = {"source"};
  upload.tool.inputs = {
      {"source", "a local file path or an http(s) URL"},
      {"bucket", "cloud-publish for a post's media (default), material-library for materials"}};
  // f is captured by reference and read when the command runs, after parsing has written the flag
  // values into it.
  upload.run = [&f](cli::Context& ctx) { return RunUpload(ctx, f); };
}

}  // namespace vmer::cmd
