// Each command family adds its commands under the root.
#pragma once

#include "cli/command.hpp"

namespace vmer::cmd {

void RegisterAccountGroup(cli::Command& root);
void RegisterAccounts(cli::Command& root);
void RegisterConfig(cli::Command& root);
void RegisterDraft(cli::Command& root);
void RegisterMaterial(cli::Command& root);
void RegisterPublish(cli::Command& root);
void RegisterQuery(cli::Command& root);
void RegisterPrepare(cli::Command& root);
void RegisterSchema(cli::Command& root);
void RegisterUpload(cli::Command& root);
void RegisterDoctor(cli::Command& root);
void RegisterSkill(cli::Command& root);
void RegisterUpdate(cli::Command& root);
void RegisterValidate(cli::Command& root);
void RegisterMcp(cli::Command& root);

// Subcommands that live in their own files.
void AddAccountUpdate(cli::Command& accounts);

// "publish init", added under the publish command.
void AddPublishInit(cli::Command& publish);

}  // namespace vmer::cmd
