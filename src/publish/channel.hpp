// Channel, platform and account resolution before a payload is sent: the
// publish channel and local client, the one target platform, the target
// accounts and their proxies, the Instagram media-key guard, and when a
// failed cloud publish may be retried on the local channel.
#pragma once

#include "api/client.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

inline constexpr const char* kCloudChannel = "cloud";
inline constexpr const char* kLocalChannel = "local";

struct PublishMode {
  std::string channel;   // "cloud" or "local"
  std::string clientId;  // empty for the cloud channel
};

// The channel and client in effect. Client: --client-id, the positional
// client, the payload's clientId, then (local only) the configured client.
// Channel: --publish-channel, the payload's publishChannel, "cloud". The
// positional client only demands "local" from the flag or the payload.
core::Result<PublishMode> ResolvePublishMode(const core::Json& payload,
                                             std::string_view positionalClientId,
                                             std::string_view flagChannel,
                                             std::string_view flagClientId,
                                             const config::Config& cfg);

// The comma-separated names, trimmed, blanks dropped, as Chinese names.
std::vector<std::string> SplitPlatforms(std::string_view value);
// The one platform the value names; none or several fail.
core::Result<std::string> SinglePlatform(std::string_view value);

// Target accounts by identifier.
using AccountsByID = std::map<std::string, core::Json>;

// Looks the wanted accounts up in the user's full account list of each
// platform; fails when one is missing or not online.
core::Result<AccountsByID> ResolveTargetAccounts(const api::Client& client,
                                                 const std::vector<std::string>& platforms,
                                                 const std::vector<std::string>& accountIDs);

// True when the platform publishes in the cloud only through a proxy.
bool RequiresCloudProxy(std::string_view platform);
bool AccountHasCloudProxy(const core::Json& account);
// Fails for a cloud publish to a proxy-only platform when an account has no proxy.
core::Status AssertCloudChannelReady(std::string_view channel,
                                     const std::vector<std::string>& platforms,
                                     const AccountsByID& accounts);

// True when the text, trimmed and percent-decoded, holds ASCII only.
bool IsASCIIString(std::string_view value);
// Refuses an Instagram video whose uploaded key is not ASCII.
core::Status ValidateInstagramMediaKeys(std::string_view platform, std::string_view publishType,
                                        const core::Json& body);
// The Instagram fetch error for a failed Instagram video publish whose text
// says the media could not be fetched; nothing for any other failure.
std::optional<core::Error> MapInstagramMediaFetchError(std::string_view platform,
                                                       std::string_view publishType,
                                                       const core::Error& err);

// The service's error code kept in an error's details ("code").
std::string RemoteErrorCode(const core::Error& err);
// True when a failed cloud publish looks like a missing proxy.
bool ShouldOfferLocalPublishRetry(const core::Error& err, std::string_view channel);
// The error that offers the local channel after a failed cloud publish.
core::Error BuildLocalFallbackError(std::string_view platform, std::string_view publishType,
                                    std::string_view clientId, const core::Error& cause);

}  // namespace vmer::publish
