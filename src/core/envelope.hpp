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

// Where a run's one document goes: printed on the text stream as soon as it
// is made (the command line), or kept as a value for a caller that runs
// commands in process and uses the document as it is. Anything else a
// command shows (a completion script, plain help text) goes to Text() in
// both modes.
class Reply {
 public:
  enum class Mode { Print, Keep };
  explicit Reply(std::ostream& text, Mode mode = Mode::Print) : text_(text), mode_(mode) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  std::ostream& Text() { return text_; }
  bool Keeps() const { return mode_ == Mode::Keep; }
  // Prints doc, or keeps it (a later document replaces an earlier one).
  Status Document(OrderedJson doc);
  // The document kept; absent when printing or when none was made.
  std::optional<OrderedJson>& Kept() { return kept_; }

 private:
  std::ostream& text_;
  Mode mode_;
  std::optional<OrderedJson> kept_;
};

// Writes one indented document followed by a newline. Fails when the value
// cannot be encoded or the stream rejects the write.
Status WriteDocument(std::ostream& out, const OrderedJson& value);
Status WriteDocument(std::ostream& out, const Json& value);

// The success envelope. A member that cannot be encoded fails the call and
// nothing is printed or kept.
Status SuccessWithNotice(Reply& reply, const std::string& action, std::optional<Json> data,
                         std::optional<Json> notice);
Status Success(Reply& reply, const std::string& action, std::optional<Json> data);
// The success envelope for data that is a record: its members keep their order.
Status SuccessRecord(Reply& reply, const std::string& action, OrderedJson data);

// The error document of err (normalised with context) and the process exit
// code it ends with; a document with no details when its details cannot be
// encoded. Nothing and 0 when there is no error.
struct ErrorDocument {
  int exitCode = 0;
  std::optional<OrderedJson> document;
};
ErrorDocument MakeErrorDocument(const Status& error, const std::string& context);

// A run's answer as a value, for a caller that runs commands in process.
struct Outcome {
  int exitCode = 0;  // the exit code the process would end with
  // The success or error document; absent when the run answered with text
  // of its own (a completion script, plain help text).
  std::optional<OrderedJson> document;
  // What else the run showed: on standard output when it succeeded, on
  // standard error when it failed.
  std::string text;
  // What a run that succeeded wrote to standard error (its warnings).
  std::string warnings;
};

// Prints the error envelope of err (normalised with context) and returns the
// process exit code; prints nothing and returns 0 when there is no error.
int PrintError(std::ostream& err, const Status& error, const std::string& context);

}  // namespace vmer::core
