// The per-run bundle of configuration and service client.
#pragma once

#include "api/client.hpp"
#include "config/config.hpp"
#include "core/error.hpp"

namespace vmer::api {

struct Runtime {
  config::Config config;
  Client client;
};

// Loads the configuration and builds the client for this run; errors of
// the configuration loading come back unchanged.
core::Result<Runtime> LoadRuntime();

}  // namespace vmer::api
