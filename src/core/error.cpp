/*
 * Creates error records, adjusts them through chained setters and settles the exit code. Failures
 * come in two kinds: structured ones, built by New and the factories on top of it, and plain ones
 * that carry only text. Normalize brings both to the structured form before they are printed,
 * using the same table of exit codes as New.
 */
#include "core/error.hpp"

#include <system_error>

namespace vmer::core {

int DefaultExitCode(const std::string& type) {
  if (type == kValidationError) return 2;
  if (type == kAuthError) return 3;
  if (type == kInternalError) return 5;
  // Remote errors and types not listed above, including the empty type of a plain error, end with
  // 1.
  return 1;
}

Error Error::New(std::string type, std::string code, std::string message,
                 std::optional<nlohmann::json> details) {
  Error e;
  e.exitCode = DefaultExitCode(type);
  // The type is copied here and read above before the next line moves it away.
  e.category = type;
  e.type = std::move(type);
  e.code = std::move(code);
  e.message = std::move(message);
  e.details = std::move(details);
  return e;
}

Error Error::Usage(std::string message, std::optional<nlohmann::json> details) {
  return New(kValidationError, "MIVORA_USAGE_ERR", std::move(message), std::move(details))
      .WithRetryable(true);
}

Error Error::Auth(std::string message) {
  return New(kAuthError, "MIVORA_AUTH_ERR", std::move(message));
}

Error Error::Remote(std::string message, std::optional<nlohmann::json> details) {
  return New(kRemoteError, "MIVORA_REMOTE_ERR", std::move(message), std::move(details));
}

Error Error::Internal(std::string message, std::optional<nlohmann::json> details) {
  return New(kInternalError, "MIVORA_INTERNAL_ERR", std::move(message), std::move(details));
}

Error Error::Plain(std::string text) {
  Error e;
  e.message = std::move(text);
  e.structured_ = false;
  return e;
}

std::string ErrnoText(int err, ErrnoCase initial) {
  std::string text = std::generic_category().message(err);
  // Only an ASCII capital is changed: "No such file" becomes "no such file", and other text passes
  // through as it is.
  if (initial == ErrnoCase::Lower && !text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error SystemError(std::string_view op, const std::string& path, int err) {
  return Error::Plain(std::string(op) + " " + path + ": " + ErrnoText(err));
}

Error& Error::WithHint(std::string h) & {
  // Copied before the move below, which would leave nothing to copy.
  suggestion = h;
  hint = std::move(h);
  return *this;
}
// Inside this body the object is an lvalue, so the call picks the & overload and does not recurse;
// the other && setters work the same way.
Error&& Error::WithHint(std::string h) && { return std::move(WithHint(std::move(h))); }
Error& Error::WithRecordDetails(nlohmann::ordered_json record) & {
  // Clears the unordered details, so a record set up this way carries one kind only.
  details.reset();
  recordDetails = std::move(record);
  return *this;
}
Error&& Error::WithRecordDetails(nlohmann::ordered_json record) && {
  return std::move(WithRecordDetails(std::move(record)));
}
Error& Error::WithRetryable(bool flag) & {
  retryable = flag;
  return *this;
}
Error&& Error::WithRetryable(bool flag) && { return std::move(WithRetryable(flag)); }
Error& Error::WithNextCommand(std::string command) & {
  nextCommand = std::move(command);
  return *this;
}
Error&& Error::WithNextCommand(std::string command) && {
  return std::move(WithNextCommand(std::move(command)));
}
Error& Error::WithCategory(std::string c) & {
  category = std::move(c);
  return *this;
}
Error&& Error::WithCategory(std::string c) && { return std::move(WithCategory(std::move(c))); }
Error& Error::WithExitCode(int c) & {
  exitCode = c;
  return *this;
}
Error&& Error::WithExitCode(int c) && { return std::move(WithExitCode(c)); }

int Error::ProcessExitCode() const {
  // Zero means "not set", so a failure given exit code 0 still ends with a nonzero one.
  if (exitCode != 0) return exitCode;
  return DefaultExitCode(type);
}

int ProcessExitCode(const Status& status) {
  return status.ok() ? 0 : status.error().ProcessExitCode();
}

Status Normalize(const Status& status, const std::string& context) {
  if (status.ok()) return status;
  const Error& err = status.error();
  if (err.IsStructured()) {
    // Works on a copy, leaving the caller's status unchanged.
    Error e = err;
    if (e.exitCode == 0) e.exitCode = DefaultExitCode(e.type);
    return e;
  }
  // With the context "read plan" the message is "Failed to read plan"; the original text moves to
  // the details.
  std::string message = context.empty() ? "Internal command error" : "Failed to " + context;
  return Error::Internal(std::move(message), nlohmann::json(err.message)).WithHint(kInternalHint);
}

}  // namespace vmer::core
