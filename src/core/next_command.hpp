// The command lines the program prints for the agent to run next: an
// error's nextCommand, validate's nextStep and the commands that validate's
// suggestions refer to. They live in this one table so that the tests can
// run every one of them. A word in angle brackets is a placeholder, filled
// in by the code (FillCommand) or by the agent; a part in square brackets is
// optional.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vmer::core::next {

inline constexpr std::string_view kSchemaList = "vmer schema list";
inline constexpr std::string_view kSchemaFields = "vmer schema fields <platform> <type>";
inline constexpr std::string_view kSchemaGet = "vmer schema get <platform> <type>";
inline constexpr std::string_view kAccounts = "vmer accounts <platform>";
inline constexpr std::string_view kOnlineAccounts = "vmer accounts list <platform> --status 1";
inline constexpr std::string_view kSetAPIKey = "vmer config set-api-key <apiKey>";
inline constexpr std::string_view kSetLocalClientId = "vmer config set-local-client-id <clientId>";
inline constexpr std::string_view kValidate = "vmer validate <platform> <type> <payload.json>";
inline constexpr std::string_view kPublish = "vmer publish <type> <platform> <payload.json>";
inline constexpr std::string_view kPublishDryRun =
    "vmer publish <type> <platform> <payload.json> --dry-run";
inline constexpr std::string_view kPublishLocal =
    "vmer publish <type> <platform> <payload.json> --publish-channel local --client-id <clientId>";
inline constexpr std::string_view kPublishVideoLocal =
    "vmer publish video <platform> payload.json --publish-channel local --client-id <clientId>";
inline constexpr std::string_view kUpload = "vmer upload <file_path_or_url>";
inline constexpr std::string_view kUploadFile = "vmer upload <file_path>";
inline constexpr std::string_view kUploadCover = "vmer upload --file ./cover.jpg";
inline constexpr std::string_view kUploadASCIIVideo = "vmer upload --file <ascii_video_name>.mp4";
inline constexpr std::string_view kTaskSets = "vmer query records list --limit 10";
inline constexpr std::string_view kTaskDetails = "vmer query details <task_set_id>";
inline constexpr std::string_view kQueryGoods =
    "vmer query goods <account_id> [--query 关键词] --json";
inline constexpr std::string_view kQueryLocations =
    "vmer query locations <account_id> [--query 关键词] --json";
inline constexpr std::string_view kQueryMusic =
    "vmer query music <account_id> [--query 关键词] --json";
inline constexpr std::string_view kQueryChallenges =
    "vmer query challenges <account_id> [--query 关键词] [--type video] --json";
inline constexpr std::string_view kSkillCheck = "vmer skill check";
inline constexpr std::string_view kStatus = "vmer status <task_set_id>";
inline constexpr std::string_view kStatusWait = "vmer status <task_set_id> --wait";
inline constexpr std::string_view kHistory = "vmer history --limit 10";

// Every entry above. Not listed: the help lines ("<command path> --help")
// and command paths that an unknown-command error suggests, which are built
// from the command tree itself.
inline constexpr std::string_view kAll[] = {
    kSchemaList,       kSchemaFields,      kSchemaGet,   kAccounts,       kOnlineAccounts,
    kSetAPIKey,        kSetLocalClientId,  kValidate,    kPublish,        kPublishDryRun,
    kPublishLocal,     kPublishVideoLocal, kUpload,      kUploadFile,     kUploadCover,
    kUploadASCIIVideo, kTaskSets,          kQueryGoods,  kQueryLocations, kQueryMusic,
    kQueryChallenges,  kSkillCheck,        kTaskDetails, kStatus,         kStatusWait,
    kHistory,
};

// The command with every placeholder "<name>" that values names replaced by
// its value (names given without the angle brackets); other placeholders
// stay. Replaced text is not looked at again.
std::string FillCommand(
    std::string_view command,
    std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace vmer::core::next
