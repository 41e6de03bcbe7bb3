// Each command family adds its commands under the root.
#pragma once

#include "cli/command.hpp"

namespace vmer::cmd {

void RegisterAccountGroup(cli::Command& root);
void RegisterAccounts(cli::Command& root);
void RegisterConfig(cli::Command& root);
void RegisterDraft(cli::Command& root);
void RegisterMaterial(cli::Command& root);
void RegisterQuery(cli::Command& root);
void RegisterSchema(cli::Command& root);

// Subcommands that live in their own files.
void AddAccountUpdate(cli::Command& accounts);

}  // namespace vmer::cmd
