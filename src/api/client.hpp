// The service client: request addressing and authorisation, JSON bodies,
// and the mapping of answers to results or structured errors.
#pragma once

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vmer::api {

// Whole-exchange time limit of a service request (connection, sending,
// redirects and reading the full answer).
inline constexpr std::chrono::milliseconds kRequestTimeout{60000};
// Largest answer body read; past it the request fails without reading the
// rest.
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{256} << 20;
// The same for requests whose answer is one small object (writes, the
// upload address).
inline constexpr std::uint64_t kMaxObjectAnswerBytes = std::uint64_t{1} << 20;
// Bytes of an unparsable answer kept in the error details.
inline constexpr std::size_t kInvalidBodyLimit = 2048;

inline constexpr const char* kSetAPIKeyHint =
    "请求返回 401，可能是 apiKey 缺失、无效或已过期；请重新设置 apiKey 后再重试。";

// Query parameters with one value per key.
using Params = std::map<std::string, std::string>;
// Query parameters where a key may repeat; values keep the order added.
using Values = std::map<std::string, std::vector<std::string>>;

// What the caller expects the answer document to be.
enum class Expect {
  Nothing,  // no document: the answer only has to pass the business check
  Any,      // any JSON value
  Object,   // a JSON object (null reads as absent)
};

// Settings of one request beyond method, endpoint and body.
struct CallOptions {
  // A new connection, closed afterwards, so the request leaves at most once.
  bool freshConnection = false;
  // Answer size cap of this request when smaller than the client's; 0
  // keeps the client's.
  std::uint64_t maxAnswerBytes = 0;
};

// What one request gave: the answer document (empty when the body is empty
// or none was expected) or the error, and whether a failed request may have
// reached the service: false only when it failed before anything was sent
// (no API key, a bad URL or header, no connection).
struct Answer {
  core::Result<std::optional<core::Json>> document = std::optional<core::Json>();
  bool mayHaveBeenSent = false;
  // Set when a success status arrived but the rest of the answer could not
  // be read (the connection broke in its headers or body): what the failure
  // was. The document then holds whatever part of the body arrived.
  std::string readFailure;
  // The HTTP status of the answer; 0 when none arrived.
  long httpStatus = 0;
  // True when the request failed for its HTTP status: a failure status, or
  // a redirect that is not followed.
  bool failedOnStatus = false;
  // The service's non-zero business status code of a success answer, which
  // then failed for it.
  std::optional<std::int64_t> businessCode;
};

// True for the methods a redirect answer is followed for. A request that
// writes (POST, PUT, PATCH, DELETE) is never sent again along a redirect:
// the redirect ends it.
bool FollowsRedirects(std::string_view method);

class Client {
 public:
  // Requests go to the configured address, or to the service address of
  // the call the client is made for (core/call) when it gives one.
  explicit Client(config::Config cfg);

  const config::Config& Config() const { return cfg_; }
  // Replaces the whole-request time limit (tests use a short one).
  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  std::chrono::milliseconds Timeout() const { return timeout_; }
  // Replaces the answer size cap (tests use a small one).
  void SetMaxAnswerBytes(std::uint64_t bytes) { maxAnswerBytes_ = bytes; }
  std::uint64_t MaxAnswerBytes() const { return maxAnswerBytes_; }

  // The base URL requests go to.
  const std::string& BaseURL() const { return baseURL_; }
  // The URL an endpoint is requested at: full http(s) URLs unchanged,
  // anything else appended to the base URL after one "/".
  std::string URLFor(const std::string& endpoint) const;

  // One request. body, when given, is sent as compact JSON.
  Answer Do(std::string_view method, const std::string& endpoint, const core::Json* body,
            Expect expect = Expect::Any, const CallOptions& options = {}) const;

  // Method shorthands: out, when given, receives the parsed answer (left
  // empty when the body is empty); without it the answer is not read.

  core::Status Get(const std::string& endpoint, std::optional<core::Json>* out,
                   Expect expect = Expect::Any) const;
  core::Status Post(const std::string& endpoint, const core::Json& body,
                    std::optional<core::Json>* out, Expect expect = Expect::Any) const;
  core::Status Put(const std::string& endpoint, const core::Json& body,
                   std::optional<core::Json>* out, Expect expect = Expect::Any) const;
  core::Status Patch(const std::string& endpoint, const core::Json& body,
                     std::optional<core::Json>* out, Expect expect = Expect::Any) const;
  core::Status Delete(const std::string& endpoint, std::optional<core::Json>* out,
                      Expect expect = Expect::Any) const;

  // GET into a generic value, then DataOrSelf; absent for an empty answer.
  core::Result<std::optional<core::Json>> QueryData(const std::string& endpoint) const;

 private:
  config::Config cfg_;
  std::string baseURL_;
  std::chrono::milliseconds timeout_ = kRequestTimeout;
  std::uint64_t maxAnswerBytes_ = kMaxAnswerBytes;
};

// The "data" member of an object that has one (even null), else the value.
core::Json DataOrSelf(const core::Json& value);
std::optional<core::Json> DataOrSelf(const std::optional<core::Json>& value);
// The same, moved out of value.
std::optional<core::Json> DataOrSelf(std::optional<core::Json>&& value);

// endpoint plus "?" and the form-encoded parameters; empty values dropped.
std::string Query(const std::string& endpoint, const Params& params);
// The same for repeated keys; nothing is dropped.
std::string QueryValues(const std::string& endpoint, const Values& values);
void SetIfNotEmpty(Values& values, const std::string& key, const std::string& value);
void SetIfPositive(Values& values, const std::string& key, std::int64_t number);

// Form encoding of one key or value: unreserved bytes kept, space as "+".
std::string QueryEscape(std::string_view text);
// Percent-encoding of a text as one URL path segment.
std::string PathEscape(std::string_view text);

// The integer part of a number from the service, held to the int64 range.
std::int64_t IntegerPart(double v);

// Envelope member as text: trimmed generic text, a list by its first element.
std::string EnvelopeText(const core::Json& value);

// Trimmed text, cut to limit bytes with "...(truncated)" appended.
std::string TruncateBody(std::string_view body, std::size_t limit);

// The remote error for a non-2xx answer.
core::Error RemoteErrorFromBody(long status, const std::string& body);
bool ShouldHintSetAPIKey(long status, const std::string& message, const std::string& code);
// The error for an answer larger than the cap.
core::Error AnswerTooLargeError(std::uint64_t limit);
// The error for a 2xx answer that does not parse as expected.
core::Error InvalidJSONResponseError(const std::string& cause, const std::string& body);

}  // namespace vmer::api
