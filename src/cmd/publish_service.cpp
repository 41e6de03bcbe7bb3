#include "cmd/publish_service.hpp"

#include "media/upload.hpp"

namespace vmer::cmd {
namespace {

core::Result<publish::ResourceFacts> InspectMedia(const std::string& source) {
  auto inspected = media::InspectUpload(source, true);
  if (!inspected.ok()) return std::move(inspected).error();
  return publish::ResourceFacts{.size = inspected->size,
                                .width = inspected->width,
                                .height = inspected->height,
                                .duration = inspected->duration,
                                .format = std::move(inspected->format)};
}

}  // namespace

publish::ResourceInspector MediaInspector() { return InspectMedia; }

publish::Service PublishService(const api::Runtime& rt) {
  publish::ServiceOptions options;
  options.inspect = InspectMedia;
  return publish::Service(rt, std::move(options));
}

core::Result<core::Json> PublishAnswer(publish::PublishOutcome outcome) {
  if (outcome.Delivered()) return std::move(outcome.data);
  if (outcome.error) return std::move(*outcome.error);
  return core::Error::Plain("the publish ended without an answer");
}

}  // namespace vmer::cmd
