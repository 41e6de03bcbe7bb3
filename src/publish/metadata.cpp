/*
 * Fills in the missing facts of a payload's resource objects from the source each one names.
 * ResolveResourceMetadata walks the top-level cover, then the video, cover and images of
 * publishArgs, of its account forms and of their contentPublishForm, and hands each object it
 * finds to EnrichResource. That step takes the source out of the object, asks the caller's
 * inspector about it and writes just the fields still lacking. Because the source is taken out, a
 * second walk finds nothing to inspect, so failures have to be collected on the first.
 */
#include "publish/metadata.hpp"

#include "core/text.hpp"
#include "publish/payload.hpp"

namespace vmer::publish {
namespace {

// Absent, null and the empty string count as empty; a number does not, so a size of 0 given in the
// payload is kept.
bool Empty(const core::Json* value) {
  return value == nullptr || value->is_null() ||
         (value->is_string() && value->get_ref<const std::string&>().empty());
}

// Unlike Empty, this takes a numeric 0 as unknown: a width of 0 is replaced by the inspected one.
// A non-empty string such as "0" counts as present and stays.
bool NumericFieldMissingOrZero(const core::Json& resource, const char* key) {
  const core::Json* value = core::Member(resource, key);
  if (value == nullptr || value->is_null()) return true;
  if (value->is_number()) return value->get<double>() == 0;
  return Empty(value);
}

// The first non-blank local source; all four source keys are removed.
std::string ConsumeResourceMetadataSource(core::Json& resource) {
  std::string source;
  // The loop goes on after a source is found so that the remaining keys are erased too; the order
  // of the list decides which one wins.
  for (const char* key : {"source", "path", "localPath", "filePath"}) {
    if (source.empty()) source = std::string(core::TrimSpace(StringField(resource, key)));
    resource.erase(key);
  }
  return source;
}

void AppendError(std::vector<std::string>* errors, std::string message) {
  if (errors != nullptr && !core::TrimSpace(message).empty()) errors->push_back(std::move(message));
}

core::Result<ResourceFacts> InspectSource(const ResourceInspector& inspect,
                                          const std::string& source) {
  // Calling an empty std::function throws, so a missing inspector is turned into an ordinary error
  // here.
  if (!inspect) return core::Error::Plain("open " + source + ": not inspected");
  return inspect(source);
}

void EnrichResource(core::Json& resource, const std::string& path, const ResourceInspector& inspect,
                    std::vector<std::string>* errors) {
  // When the inspection fails, the resource keeps its other fields but has already lost its source
  // keys.
  const std::string source = ConsumeResourceMetadataSource(resource);
  if (source.empty()) return;
  auto inspected = InspectSource(inspect, source);
  if (!inspected.ok()) {
    AppendError(errors, path + ": failed to inspect media metadata from " + core::Quote(source) +
                            ": " + inspected.error().message);
    return;
  }
  const ResourceFacts& meta = *inspected;
  // A fact of 0 or an empty format means not known and is not written, so the payload gains no
  // false zeros.
  if (Empty(core::Member(resource, "size")) && meta.size > 0) {
    resource["size"] = static_cast<double>(meta.size);
  }
  if (NumericFieldMissingOrZero(resource, "width") && meta.width > 0) {
    resource["width"] = static_cast<double>(meta.width);
  }
  if (NumericFieldMissingOrZero(resource, "height") && meta.height > 0) {
    resource["height"] = static_cast<double>(meta.height);
  }
  if (NumericFieldMissingOrZero(resource, "duration") && meta.duration > 0) {
    resource["duration"] = meta.duration;
  }
  if (Empty(core::Member(resource, "format")) && !meta.format.empty()) {
    resource["format"] = meta.format;
  }
}

void EnrichIfObject(core::Json* value, const std::string& path, const ResourceInspector& inspect,
                    std::vector<std::string>* errors) {
  if (value != nullptr && value->is_object()) EnrichResource(*value, path, inspect, errors);
}

void EnrichContainer(core::Json& container, const std::string& label,
                     const ResourceInspector& inspect, std::vector<std::string>* errors) {
  EnrichIfObject(core::Member(container, "video"), label + ".video", inspect, errors);
  EnrichIfObject(core::Member(container, "cover"), label + ".cover", inspect, errors);
  core::Json* images = core::Member(container, "images");
  if (images == nullptr || !images->is_array()) return;
  for (std::size_t j = 0; j < images->size(); ++j) {
    EnrichIfObject(&(*images)[j], label + ".images[" + std::to_string(j) + "]", inspect, errors);
  }
}

}  // namespace

void ResolveResourceMetadata(core::Json& payload, const ResourceInspector& inspect,
                             std::vector<std::string>* errors) {
  if (!payload.is_object()) return;
  EnrichIfObject(core::Member(payload, "cover"), "cover", inspect, errors);
  core::Json* args = core::Member(payload, "publishArgs");
  if (args == nullptr || !args->is_object()) return;
  EnrichContainer(*args, "publishArgs", inspect, errors);
  core::Json* forms = core::Member(*args, "accountForms");
  if (forms == nullptr || !forms->is_array()) return;
  for (std::size_t i = 0; i < forms->size(); ++i) {
    core::Json& form = (*forms)[i];
    if (!form.is_object()) continue;
    // The index counts skipped entries too, so a label such as publishArgs.accountForms[1].cover
    // matches the position in the payload.
    const std::string label = "publishArgs.accountForms[" + std::to_string(i) + "]";
    EnrichContainer(form, label, inspect, errors);
    core::Json* content = core::Member(form, "contentPublishForm");
    if (content != nullptr && content->is_object()) {
      EnrichContainer(*content, label + ".contentPublishForm", inspect, errors);
    }
  }
}

// The walk covers all resources before the errors are raised together, and the payload keeps the
// facts found even when this fails.
core::Status ResolveStandardPayloadResourceMetadata(core::Json& payload,
                                                    const ResourceInspector& inspect) {
  std::vector<std::string> errors;
  ResolveResourceMetadata(payload, inspect, &errors);
  if (errors.empty()) return std::nullopt;
  return core::Error::Usage("Publish resource metadata extraction failed", core::Json(errors))
      .WithHint(
          "请在资源对象中保留已上传的 key，并使用 source/path/localPath/filePath "
          "指向本地文件以自动提取元数据；或直接使用 vmer upload 返回的完整对象。");
}

}  // namespace vmer::publish
