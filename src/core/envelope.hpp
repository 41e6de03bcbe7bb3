// The success and error envelopes: the one JSON document every run prints.
#pragma once

#include "core/build.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <optional>
#include <ostream>
#include <string>

namespace vmer::core {

struct SuccessResponse {
  std::string action;          // omitted when empty
  std::optional<Json> data;    // omitted when absent
  std::optional<Json> next;    // omitted when absent
  std::optional<Json> notice;  // "_notice", omitted when absent
};
OrderedJson ToJson(const SuccessResponse& r);

struct ErrorEnvelope {
  std::string type;
  std::string code;
  std::string category;
  std::string message;
  std::string hint;
  bool retryable = false;
  std::string nextCommand;
  std::optional<OrderedJson> details;
};
OrderedJson ToJson(const ErrorEnvelope& e);
ErrorEnvelope MakeErrorEnvelope(const Error& e);

// Writes one indented document followed by a newline. Fails when the value
// cannot be encoded or the stream rejects the write.
Status WriteDocument(std::ostream& out, const OrderedJson& value);
Status WriteDocument(std::ostream& out, const Json& value);

Status SuccessWithNotice(std::ostream& out, const std::string& action, std::optional<Json> data,
                         std::optional<Json> notice);
Status Success(std::ostream& out, const std::string& action, std::optional<Json> data);
// The success envelope for data that is a record: its members keep their order.
Status SuccessRecord(std::ostream& out, const std::string& action, OrderedJson data);

// Prints the error envelope of err (normalised with context) and returns the
// process exit code; prints nothing and returns 0 when there is no error.
int PrintError(std::ostream& err, const Status& error, const std::string& context);

}  // namespace vmer::core
