// The structured error record every failure becomes, and the small result
// types operations return instead of throwing.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace vmer::core {

inline constexpr const char* kValidationError = "validation_error";
inline constexpr const char* kAuthError = "auth_error";
inline constexpr const char* kRemoteError = "remote_error";
inline constexpr const char* kInternalError = "internal_error";

inline constexpr const char* kInternalHint =
    "请查看错误 details；如果是命令参数问题，请运行对应命令的 --help。";

// Exit code of an error type when the record does not set one.
int DefaultExitCode(const std::string& type);

class Error {
 public:
  std::string type;
  std::string code;
  std::string category;
  std::string message;
  std::optional<nlohmann::json> details;
  // Details that are a record (a report with a fixed field order): printed
  // in place of details, members in field order. Set by WithRecordDetails.
  std::optional<nlohmann::ordered_json> recordDetails;
  std::string hint;
  bool retryable = false;
  std::string nextCommand;
  std::string suggestion;
  int exitCode = 0;

  static Error New(std::string type, std::string code, std::string message,
                   std::optional<nlohmann::json> details = std::nullopt);
  static Error Usage(std::string message, std::optional<nlohmann::json> details = std::nullopt);
  static Error Auth(std::string message);
  static Error Remote(std::string message, std::optional<nlohmann::json> details = std::nullopt);
  static Error Internal(std::string message, std::optional<nlohmann::json> details = std::nullopt);

  // A plain, unstructured failure (a file system or library error that no
  // caller mapped). It surfaces at the top as an internal error whose
  // details hold this text.
  static Error Plain(std::string text);

  Error& WithHint(std::string h) &;
  Error&& WithHint(std::string h) &&;
  Error& WithRetryable(bool flag) &;
  Error&& WithRetryable(bool flag) &&;
  Error& WithNextCommand(std::string command) &;
  Error&& WithNextCommand(std::string command) &&;
  Error& WithCategory(std::string c) &;
  Error&& WithCategory(std::string c) &&;
  Error& WithRecordDetails(nlohmann::ordered_json record) &;
  Error&& WithRecordDetails(nlohmann::ordered_json record) &&;
  Error& WithExitCode(int c) &;
  Error&& WithExitCode(int c) &&;

  const std::string& What() const { return message; }
  bool IsStructured() const { return structured_; }
  int ProcessExitCode() const;

 private:
  bool structured_ = true;
};

// A failed system call on a path, as a plain error reading "op path: reason"
// with the system's reason starting in lower case ("open /x: no such file or
// directory").
Error SystemError(const std::string& op, const std::string& path, int err);

// Exit code for an optional record: 0 when there is none.
int ProcessExitCode(const std::optional<Error>& err);

// The record to print for any error: a structured record keeps its fields
// (with its exit code filled in), anything else becomes an internal error.
std::optional<Error> Normalize(const std::optional<Error>& err, const std::string& context);

// Status of an operation that yields nothing: empty on success.
using Status = std::optional<Error>;

// Value or error of an operation.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}          // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error)) {}      // NOLINT: implicit on purpose

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<T> value_;
  std::optional<Error> error_;
};

}  // namespace vmer::core
