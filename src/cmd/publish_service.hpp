// The publish service as the commands run it, and what its outcomes answer.
#pragma once

#include "api/runtime.hpp"
#include "core/error.hpp"
#include "publish/outcome.hpp"
#include "publish/service.hpp"

namespace vmer::cmd {

// The media module's inspection of a local file or URL.
publish::ResourceInspector MediaInspector();

// The service with the media module inspecting resources that name a local
// file or URL.
publish::Service PublishService(const api::Runtime& rt);

// The error of a publish that is not out: the service's, the transport's or
// the journal's, with the category, hint and next command its kind and
// journal entry call for. Nothing is ever sent twice, so a duplicate, a
// reused key or an unknown outcome is not retryable.
core::Error OutcomeError(publish::PublishOutcome outcome);

// The command's answer data for a publish that is out ({taskSetId, ...} as
// the service or the journal answered), or the error it ended with.
core::Result<core::Json> PublishAnswer(publish::PublishOutcome outcome);

}  // namespace vmer::cmd
