// The publish service: one payload to one platform. Both pipelines run the
// local steps over a copy of the payload (channel, shape, resource
// metadata, normalisation, schema, preflight); the dry run then describes
// the request it would send, the real publish checks the target accounts,
// sends the one task-set request and, when asked, retries a cloud publish
// that failed for want of a proxy on the local channel.
#pragma once

#include "api/runtime.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "publish/body.hpp"
#include "publish/dynamic.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

struct ExecuteInput {
  std::string publishType;         // as typed on the command line
  std::string platformInput;       // the platform argument
  core::Json payload;              // the payload read from the file
  std::string positionalClientID;  // deprecated fourth argument; may be empty
  std::string flagChannel;         // --publish-channel
  std::string flagClientID;        // --client-id
  bool autoFallbackLocal = false;  // --auto-fallback-local
  std::string idempotencyKey;  // empty: none
  bool again = false;
};

struct DryRunResult {
  std::string platform;     // Chinese name of the one platform
  std::string publishType;  // trimmed
  core::Json publishBody;
  core::Json publishArgs;   // the normalised publishArgs
  std::string publishMode;  // the channel
  std::string clientID;
  std::vector<std::string> accountIDs;
  bool platformDraft = false;
  bool mivoraDraft = false;
  bool schemaChecked = true;
  bool remoteChecks = false;
  NormalizationEvents normalizations;
  InferredFields inferredFields;
};

struct EnvelopeResult {
  std::string action;
  core::OrderedJson data;
};

class Service {
 public:
  explicit Service(const api::Runtime& rt) : rt_(rt) {}

  // The request a real publish would send; never contacts the service.
  core::Result<DryRunResult> DryRun(ExecuteInput input) const;
  // DryRun as the "publish.dry-run" envelope: {dryRun, meta, request}.
  core::Result<EnvelopeResult> DryRunEnvelope(ExecuteInput input) const;
  // Publishes and returns {taskSetId, response}.
  core::Result<core::Json> Execute(ExecuteInput input) const;
  // Execute as the "publish" envelope.
  core::Result<EnvelopeResult> ExecuteEnvelope(ExecuteInput input) const;

 private:
  const api::Runtime& rt_;
};

// The error for a schema file that is missing or unreadable.
core::Error SchemaUnavailableError(std::string_view platform, std::string_view publishType,
                                   std::string_view schemaDir, std::string_view cause);
// The hint for schema validation lines.
std::string SchemaValidationHint(const std::vector<std::string>& lines);

}  // namespace vmer::publish
