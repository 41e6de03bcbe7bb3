/*
 * Builds the client from the loaded configuration before that configuration is moved into the
 * bundle.
 */
#include "api/runtime.hpp"

namespace vmer::api {

core::Result<Runtime> LoadRuntime() {
  auto cfg = config::Load();
  if (!cfg.ok()) return std::move(cfg).error();
  Client client(*cfg);
  return Runtime{std::move(*cfg), std::move(client)};
}

}  // namespace vmer::api
