// Each command family adds its commands under the root.
#pragma once

#include "cli/command.hpp"

#include <map>
#include <string>

namespace vmer::cmd {

void RegisterAccountGroup(cli::Command& root);
void RegisterAccounts(cli::Command& root);
void RegisterConfig(cli::Command& root);
void RegisterDistribute(cli::Command& root);
void RegisterDraft(cli::Command& root);
void RegisterHistory(cli::Command& root);
void RegisterMaterial(cli::Command& root);
void RegisterPublish(cli::Command& root);
void RegisterQuery(cli::Command& root);
void RegisterPrepare(cli::Command& root);
void RegisterSchema(cli::Command& root);
void RegisterStatus(cli::Command& root);
void RegisterUpload(cli::Command& root);
void RegisterDoctor(cli::Command& root);
void RegisterSkill(cli::Command& root);
void RegisterUpdate(cli::Command& root);
void RegisterValidate(cli::Command& root);
void RegisterMcp(cli::Command& root);
void RegisterManual(cli::Command& root);
void RegisterGuide(cli::Command& root);
// The named value sets completion scripts offer (cli::Command::valueSets).
void RegisterCompletionValues(cli::Command& root);

// How a host is told the inputs that the publishing tools share.
inline const std::map<std::string, std::string> kPublishInputs = {
    {"platform", "platform name or key as schema_list shows it (抖音 or douyin)"},
    {"type", "publish type: video, imageText (image post) or article"},
    {"publish_channel",
     "cloud (default: the service publishes) or local (the person's Mivora client)"},
    {"client_id", "the clientId of the Mivora client, for publish_channel local"},
};

// The tool description of the media commands that write to the service.
inline const cli::ToolSpec kMediaWriteTool = {
    .group = "media", .effect = cli::ToolSpec::Effect::Write, .idempotent = false, .remote = true};

// The channel flags of publish and validate: --publish-channel ("cloud" or
// "local") and --client-id.
void AddChannelFlags(cli::Command& cmd, std::string& channel, std::string& clientId);

// Subcommands that live in their own files.
void AddAccountUpdate(cli::Command& accounts);

// "publish init", added under the publish command.
void AddPublishInit(cli::Command& publish);

}  // namespace vmer::cmd
