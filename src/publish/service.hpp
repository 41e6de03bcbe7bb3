// The publish service: one payload to one platform. Every use of it runs
// one preparation of the payload (channel, shape, resource metadata,
// normalisation, schema, preflight, target accounts) whose stage decides
// which steps run, in which order, and what each failure says: the check
// of the validate command stops there, the dry run describes the request it
// would send, the real publish sends the one task-set request and, when
// asked, retries a cloud publish that failed for want of a proxy on the
// local channel.
#pragma once

#include "api/runtime.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "publish/body.hpp"
#include "publish/events.hpp"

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
  bool retryUnknown = false;  // a plan item run again: see NewPublish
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

// What a check answers for the failures the agent has to repair, written by
// the command that asks; all three are required. platform is the platform
// argument as typed, publishType the trimmed type.
struct CheckGuidance {
  using LinesError = core::Error (*)(const std::vector<std::string>& lines,
                                     const std::string& platform, const std::string& publishType);
  // The validator's lines for a payload that fails its schema.
  LinesError schemaFailed = nullptr;
  // A payload that passes its schema as one bare form but has no
  // publishArgs object.
  core::Error (*publishArgsMissing)(const std::string& platform,
                                    const std::string& publishType) = nullptr;
  // The preflight lines.
  LinesError preflightFailed = nullptr;
};

class Service {
 public:
  explicit Service(const api::Runtime& rt) : rt_(rt) {}

  // Checks a payload the way the validate command does: the platform
  // argument as typed names the schema, publishArgs is required only once
  // the schema passes, and the target accounts are asked of the service
  // only for a cloud publish with an API key. Never sends a publish request.
  core::Status Check(ExecuteInput input, const CheckGuidance& guidance) const;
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
