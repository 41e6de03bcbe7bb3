#include "cmd/argorder.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vmer::cmd {

bool LooksLikePayloadArg(std::string_view value) {
  std::string text = core::ToLower(core::TrimSpace(value));
  return text.size() > 4 && text.ends_with(".json");
}

bool KnownPublishType(std::string_view value) {
  // The input is lowered first, so the literals must be lower case: imageText becomes "imagetext"
  // and matches.
  std::string text = core::ToLower(core::TrimSpace(value));
  return text == "video" || text == "imagetext" || text == "article";
}

core::Status DetectSwappedPublishArgs(std::string_view typeArg, std::string_view platformArg,
                                      std::string_view usageOrder) {
  if (KnownPublishType(typeArg) && platform::IsKnown(platformArg)) return std::nullopt;
  if (!platform::IsKnown(typeArg) || !KnownPublishType(platformArg)) return std::nullopt;
  std::string usage(usageOrder);
  // The two arguments in the order they were typed: the usage says which
  // place comes first.
  bool platformFirst = usage.find("<platform>") < usage.find("<type>");
  std::string_view first = platformFirst ? platformArg : typeArg;
  std::string_view second = platformFirst ? typeArg : platformArg;
  return core::Error::Usage("publish arguments appear to be in the wrong order",
                            core::Json{{"received", std::string(first) + " " + std::string(second)},
                                       {"expectedForm", usage}})
      .WithHint("参数顺序应为 " + usage +
                "；注意 publish 用 <type> <platform>，validate 用 <platform> <type>，二者相反。")
      // The same line with the two words where they belong.
      .WithNextCommand(core::next::FillCommand(
          "vmer " + usage,
          {{"type", core::TrimSpace(platformArg)}, {"platform", core::TrimSpace(typeArg)}}));
}

}  // namespace vmer::cmd
