// JSON-RPC 2.0 messages as the Model Context Protocol carries them: one
// compact JSON object per line.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vmer::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

struct Message {
  enum class Kind {
    Request,       // method and id: answered
    Notification,  // method, no id: never answered
    Response,      // an answer from the other side (result or error)
  };
  Kind kind = Kind::Notification;
  core::Json id;  // a string or a number; null for notifications
  std::string method;
  core::Json params;  // an object, or null when absent
};

struct RpcError {
  int code = kInvalidRequest;
  std::string message;
  core::Json id;  // the request's id when it could be read, else null
};

struct Parsed {
  std::optional<Message> message;
  std::optional<RpcError> error;  // set when the line is not a usable message
};

// Reads one line as a message. Lines that are not JSON give a parse error;
// JSON that is not a request, notification or response gives an invalid
// request error.
Parsed ParseMessage(std::string_view line);

// The id of a message (a string, or a number exactly as sent) read without
// building a tree of the message; null when it has none that is usable.
core::Json PeekId(std::string_view line);

// Lines to send, each ending in "\n". An error line for a null id (one that
// could not be read) has no "id" member.
std::string ResultLine(const core::Json& id, const core::OrderedJson& result);
std::string ErrorLine(const core::Json& id, int code, const std::string& message);
std::string NotificationLine(const std::string& method, const core::OrderedJson& params);
// True for a line NotificationLine made (not an answer).
bool IsNotificationLine(std::string_view line);

}  // namespace vmer::mcp
