// The structured error record every failure becomes, and the small result
// types operations return instead of throwing.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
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

// Status of an operation that yields nothing. Success and failure read the
// same way as in Result: ok() is true on success, error() holds the failure.
//   if (auto st = Save(); !st.ok()) return st;
// There is no conversion to bool: a status was once an optional error that
// read true on failure, and code written that way must not compile.
class [[nodiscard]] Status {
 public:
  Status() = default;                                // success
  Status(std::nullopt_t) {}                          // NOLINT: success, as `return std::nullopt;`
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return !error_.has_value(); }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

// How the system's text for an error number begins: in lower case, the form
// after "op path: " in this program's messages, or as the system writes it
// ("No such file or directory").
enum class ErrnoCase { Lower, AsSystem };

// The system's text for an error number, starting in lower case unless
// asked otherwise.
std::string ErrnoText(int err, ErrnoCase initial = ErrnoCase::Lower);

// A failed system call on a path, as a plain error reading "op path: reason"
// with the reason as ErrnoText gives it ("open /x: no such file or
// directory").
Error SystemError(std::string_view op, const std::string& path, int err);

// Exit code of a status: 0 on success.
int ProcessExitCode(const Status& status);

// The record to print for a failed status: a structured record keeps its
// fields (with its exit code filled in), anything else becomes an internal
// error. Success gives success.
Status Normalize(const Status& status, const std::string& context);

// Value or error of an operation.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return !error_.has_value(); }
  // Same as ok(); a Status has no such conversion (see above).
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
  // The failure as a status (success when there is a value).
  Status status() const& { return ok() ? Status() : Status(*error_); }

 private:
  std::optional<T> value_;
  std::optional<Error> error_;
};

}  // namespace vmer::core
