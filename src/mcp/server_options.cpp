#include "mcp/server_options.hpp"

#include "core/json.hpp"
#include "core/json_measure.hpp"
#include "core/text.hpp"
#include "mcp/message.hpp"

namespace vmer::mcp {
namespace {

using core::OrderedJson;

// Room in a message for everything but an inline payload.
constexpr std::size_t kMessageRoomBytes = std::size_t{1} << 20;

}  // namespace

const std::vector<std::string>& ProtocolVersions() {
  // 2025-03-26 is left out: it requires JSON-RPC batches, which no other
  // revision allows.
  static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2024-11-05"};
  return versions;
}

OrderedJson CallResult(core::Outcome outcome,
                       const std::function<void(OrderedJson& envelope)>& annotate) {
  const bool failed = outcome.exitCode != 0;
  OrderedJson result = OrderedJson::object();
  OrderedJson block = {{"type", "text"}};
  if (outcome.document && outcome.document->is_object()) {
    OrderedJson& envelope = *outcome.document;
    if (failed) envelope["exitCode"] = outcome.exitCode;
    if (annotate) annotate(envelope);
    auto text = core::WriteJSON(envelope, {.indent = 0});
    block["text"] = text.ok() ? std::move(*text) : core::ToValidUTF8(outcome.text);
    result["content"] = OrderedJson::array({block});
    result["structuredContent"] = std::move(envelope);
  } else {
    block["text"] = core::ToValidUTF8(outcome.text);
    result["content"] = OrderedJson::array({block});
  }
  result["isError"] = failed;
  return result;
}

std::string OversizedMessage(std::string_view text, std::size_t maxPayloadBytes) {
  if (maxPayloadBytes > 0 && text.size() > maxPayloadBytes + kMessageRoomBytes) {
    // Only an inline payload makes a message this long, and it would be
    // refused for its size: it is never read into a tree.
    return ErrorLine(PeekId(text), kInvalidParams,
                     "Invalid params: message of " + std::to_string(text.size()) +
                         " bytes is larger than an inline payload may be (" +
                         std::to_string(maxPayloadBytes) + " bytes)");
  }
  if (!core::FitsInputTreeBudget(text)) {
    // Read into a tree, it would take far more memory than its text.
    return ErrorLine(nullptr, kInvalidRequest,
                     "Invalid Request: message too large: its tree would take more than " +
                         std::to_string(core::InputTreeBudget(text.size())) + " bytes of memory");
  }
  return {};
}

}  // namespace vmer::mcp
