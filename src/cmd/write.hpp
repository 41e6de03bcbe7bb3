// The commands that write through the service run as one validate /
// dry-run / execute flow: the inputs are checked first, a dry run shows the
// request and sends nothing, and only the execute step loads the runtime
// and contacts the service.
#pragma once

#include "api/endpoints.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <functional>
#include <ostream>
#include <string>

namespace vmer::cmd {

struct ServiceWrite {
  std::string action;                      // execute action; the dry run adds ".dry-run"
  std::function<core::Status()> validate;  // checks the inputs and builds the request
  // Dry-run data; "dryRun": true is added. A preview that inspects local
  // files may fail.
  std::function<core::Result<core::Json>()> preview;
  std::function<api::Data(const api::Client&)> send;  // the write; its data is printed
};

core::Status RunServiceWrite(std::ostream& out, bool dryRun, const ServiceWrite& write);

// For send steps whose operation gives the service's whole answer object.
api::Data WholeAnswer(core::Result<core::Json> answer);

// For validate steps: stores a built value, or returns its error.
template <class T>
core::Status Keep(core::Result<T> built, T& into) {
  if (!built.ok()) return std::move(built).error();
  into = std::move(*built);
  return std::nullopt;
}

}  // namespace vmer::cmd
