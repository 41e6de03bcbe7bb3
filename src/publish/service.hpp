// The publish service: one payload to one platform. Every use of it runs
// steps of one pipeline over the payload (shape, resource metadata,
// normalisation, schema, preflight, target accounts, the request body, the
// journal's guard, the send); each stage is an ordered list of those steps:
// the check of the validate command stops before the body, the dry run
// describes the request it would send, the real publish sends the one
// task-set request and, when asked, retries a cloud publish that failed for
// want of a proxy on the local channel.
#pragma once

#include "api/runtime.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "publish/body.hpp"
#include "publish/channel.hpp"
#include "publish/events.hpp"
#include "publish/metadata.hpp"
#include "publish/outcome.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

struct ExecuteInput {
  std::string publishType;         // as typed on the command line
  std::string platformInput;       // the platform argument
  core::Json payload;              // the payload read from the file
  std::string positionalClientId;  // deprecated fourth argument; may be empty
  std::string flagChannel;         // --publish-channel
  std::string flagClientId;        // --client-id
  bool autoFallbackLocal = false;  // --auto-fallback-local
  std::string idempotencyKey;      // empty: none
  bool again = false;
  bool retryUnknown = false;  // a plan item run again: see NewPublish
};

struct DryRunResult {
  std::string platform;     // Chinese name of the one platform
  std::string publishType;  // trimmed
  core::Json publishBody;
  core::Json publishArgs;   // the normalised publishArgs
  std::string publishMode;  // the channel
  std::string clientId;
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

// The steps of the pipeline.
enum class Step {
  kShape,             // the standard payload form
  kMetadata,          // resource metadata from local sources
  kNormalize,         // the rewrites done before schema validation
  kSchema,            // the platform's schema
  kArgumentsPresent,  // a publishArgs object, once the schema passes
  kPreflight,         // the preflight rules and the target account identifiers
  kAccounts,          // the target accounts, asked of the service
  kBody,              // the task-set request body
  kMediaKeys,         // the uploaded media keys the body names
  kGuard,             // the journal: a publish it answers for sends nothing
  kSend,              // the one task-set request
};
// The step's name, as tests and traces write it.
std::string_view StepName(Step step);

// What a check prepared: the payload worked through every step of the
// check, ready for Send.
struct Preparation {
  std::string platform;  // names the schema and the platform in every answer
  std::string platformInput;
  std::string publishType;
  std::vector<std::string> platforms;
  core::Json resolved;  // the working copy of the payload
  PublishMode mode;
  std::vector<std::string> accountIDs;
  NormalizationEvents events;
  std::string idempotencyKey;
  bool again = false;
  bool retryUnknown = false;
  bool autoFallbackLocal = false;

  const core::Json* PublishArgs() const;
};

struct ServiceOptions {
  // Reads the metadata of resources that name a local file or URL; without
  // one, such a resource fails the metadata step.
  ResourceInspector inspect;
  // Told of every step before it runs.
  std::function<void(Step)> onStep;
};

class Service {
 public:
  explicit Service(const api::Runtime& rt, ServiceOptions options = {})
      : rt_(rt), options_(std::move(options)) {}

  // Checks a payload the way the validate command does: the platform
  // argument as typed names the schema, publishArgs is required only once
  // the schema passes, and the target accounts are asked of the service
  // only for a cloud publish with an API key. Never sends a publish request.
  core::Result<Preparation> Check(ExecuteInput input, const CheckGuidance& guidance) const;
  // Publishes what a check prepared, as Execute publishes the same input.
  core::Result<PublishOutcome> Send(Preparation prepared) const;
  // The request a real publish would send; never contacts the service.
  core::Result<DryRunResult> DryRun(ExecuteInput input) const;
  // DryRun as the "publish.dry-run" envelope: {dryRun, meta, request}.
  core::Result<EnvelopeResult> DryRunEnvelope(ExecuteInput input) const;
  // Publishes: fails when nothing was sent for a reason of the program's
  // own (the payload, the accounts, the journal), else what became of it.
  core::Result<PublishOutcome> Execute(ExecuteInput input) const;

 private:
  const api::Runtime& rt_;
  ServiceOptions options_;
};

// The error for a schema file that is missing or unreadable.
core::Error SchemaUnavailableError(std::string_view platform, std::string_view publishType,
                                   std::string_view schemaDir, std::string_view cause);
// The hint for schema validation lines.
std::string SchemaValidationHint(const std::vector<std::string>& lines);

}  // namespace vmer::publish
