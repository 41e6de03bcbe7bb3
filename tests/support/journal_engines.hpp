// A fresh publish journal of either engine for tests: a SQLite file in a
// temporary folder, or a new database on the throwaway PostgreSQL server
// that CTest starts (VMER_TEST_POSTGRES names it).
#pragma once

#include "publish/journal_engine.hpp"
#include "publish/journal_store.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace vmer::testing {

inline constexpr const char* kTestPostgresEnv = "VMER_TEST_POSTGRES";

// The connection string of a new, empty database on the test server;
// nothing when no server was started for this run.
inline std::optional<std::string> FreshPostgresURL() {
  const char* server = std::getenv(kTestPostgresEnv);
  if (server == nullptr || *server == '\0') return std::nullopt;
  std::random_device device;
  std::string name = "vmer_t_" + std::to_string(device()) + "_" + std::to_string(device());
  auto admin = publish::OpenPostgresJournal(std::string(server) + " dbname=postgres");
  if (!admin.ok()) {
    ADD_FAILURE() << "test PostgreSQL server: " << admin.error().message << " "
                  << (admin.error().details ? admin.error().details->dump() : "");
    return std::nullopt;
  }
  if (auto err = (*admin)->Exec("CREATE DATABASE " + name, {}); !err.ok()) {
    ADD_FAILURE() << "create database: " << err.error().details->dump();
    return std::nullopt;
  }
  return std::string(server) + " dbname=" + name;
}

// One journal of the engine named ("sqlite" or "postgresql"): its location,
// with the line journal (to import) in a folder of its own either way.
class TestJournal {
 public:
  explicit TestJournal(const std::string& engine) {
    where.linePath = dir / (std::string(".vmer/") + publish::kJournalFile);
    if (engine == publish::kEnginePostgres) {
      auto url = FreshPostgresURL();
      if (url) {
        where.url = *url;
      } else {
        available = false;
      }
    }
  }
  TempDir dir;
  publish::JournalLocation where;
  bool available = true;
};

}  // namespace vmer::testing
