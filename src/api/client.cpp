/*
 * Sends JSON requests to the service and turns each answer into a parsed document or an error with
 * details. The verb shorthands are thin wrappers over Do, which builds the request, hands it to
 * SendHttp and then checks the result in a fixed order: transport failure, redirected write, size
 * of the JSON tree, HTTP status, business code, and last the shape the caller expects. An answer
 * with HTTP 200 can therefore still fail on the code inside its envelope. The free functions below
 * build escaped queries and path segments, unwrap "data" and word the errors.
 */
#include "api/client.hpp"

#include "api/http.hpp"
#include "core/call.hpp"
#include "core/json_measure.hpp"
#include "core/next_command.hpp"

#include <cmath>

namespace vmer::api {
namespace {

// A leading byte-order mark is not JSON. The reader would skip it, but the
// business check only looks at answers that begin with "{", so an envelope
// behind a mark would pass that check and be taken as a success.
core::Result<core::Json> ParseAnswer(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return core::Error::Plain("unexpected byte-order mark at the start of the answer");
  }
  return core::ParseJSONReplacingInvalidUTF8(text);
}

// The non-zero business status code of an envelope; none for an answer
// that is not such an envelope or reports success.
std::optional<std::int64_t> BusinessCode(const core::Result<core::Json>& parsed) {
  // Text that does not parse counts as having no business code; Do reports it as invalid JSON
  // later, and only when the caller expects a document.
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("statusCode");
  if (it == parsed->end() || !it->is_number()) return std::nullopt;
  double statusCode = it->get<double>();
  // Zero is tested before the fraction is dropped, so 0.5 still counts as a failure although the
  // code returned for it is 0.
  if (statusCode == 0) return std::nullopt;
  return IntegerPart(statusCode);
}

// Fails with a remote error when a successful answer carries a non-zero
// business status code. Answers that are not such an envelope pass.
core::Status AssertBusinessOK(const core::Result<core::Json>& parsed) {
  std::optional<std::int64_t> business = BusinessCode(parsed);
  if (!business) return std::nullopt;
  const core::Json& env = *parsed;
  std::int64_t code = *business;
  // The contains test has to come first, because indexing a const object with an absent key is
  // undefined in the JSON library. A blank message falls back to text such as "business error
  // statusCode=1001".
  std::string message = env.contains("message") ? EnvelopeText(env["message"]) : "";
  std::string codeText = env.contains("code") ? EnvelopeText(env["code"]) : "";
  if (message.empty()) message = "business error statusCode=" + std::to_string(code);
  core::Json details = {{"statusCode", code}};
  if (!codeText.empty()) details["code"] = codeText;
  return core::Error::Remote(message, details);
}

const char* JsonKind(const core::Json& v) {
  switch (v.type()) {
    case core::Json::value_t::array: return "array";
    case core::Json::value_t::string: return "string";
    case core::Json::value_t::boolean: return "boolean";
    case core::Json::value_t::null: return "null";
    case core::Json::value_t::object: return "object";
    // The library keeps signed, unsigned and floating-point numbers as separate kinds; the default
    // folds them into one word.
    default: return "number";
  }
}

// Explicit ASCII ranges keep the result independent of the locale, and bytes of 0x80 and above are
// never unreserved.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// The byte must be unsigned, or the shift could give a negative index. For "/" (0x2F) the halves
// are 2 and 15, which gives "%2F".
void AppendPercent(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

// A key is repeated for each of its values, so "id" with "1" and "2" gives "id=1&id=2"; a key with
// an empty list adds nothing.
std::string EncodeValues(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key);
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

}  // namespace

Client::Client(config::Config cfg) : cfg_(std::move(cfg)) {
  // The call's settings are read here, so the client has to be constructed while the settings of
  // the intended call are current.
  const std::string& given = core::CurrentCallSettings().serviceURL;
  // The fallback reads cfg_ because the parameter cfg has already been moved from.
  baseURL_ = given.empty() ? cfg_.apiUrl : given;
}

std::string Client::URLFor(const std::string& endpoint) const {
  // A full URL bypasses the base address. The match is case-sensitive, so a scheme in capitals is
  // treated as a relative path.
  if (endpoint.starts_with("http://") || endpoint.starts_with("https://")) return endpoint;
  const std::string& base = baseURL_;
  std::string_view rest = endpoint;
  // One leading slash is dropped, so "/v2/x" and "v2/x" give the same URL.
  if (rest.starts_with('/')) rest.remove_prefix(1);
  return base + "/" + std::string(rest);
}

bool FollowsRedirects(std::string_view method) { return method == "GET" || method == "HEAD"; }

Answer Client::Do(std::string_view method, const std::string& endpoint, const core::Json* body,
                  Expect expect, const CallOptions& options) const {
  Answer answer;
  // Moves the answer out together with the facts recorded so far, such as httpStatus, so each use
  // has to return at once; answer must not be touched afterwards.
  auto fail = [&answer](core::Error err) {
    answer.document = std::move(err);
    return std::move(answer);
  };
  if (auto err = cfg_.RequireAPIKey(); !err.ok()) return fail(std::move(err).error());

  HttpRequest req;
  req.method = std::string(method);
  req.url = URLFor(endpoint);
  if (auto err = CheckHttpURL(req.url); !err.ok()) return fail(std::move(err).error());
  if (body != nullptr) {
    auto encoded = core::WriteJSON(*body, {0, true});
    if (!encoded.ok()) return fail(std::move(encoded).error());
    req.body = std::move(*encoded);
  }
  // A cap of 0 means no limit, and the call's option can only tighten it: a cap of 10 with an
  // option of 5 gives 5, with an option of 20 it stays 10, and 0 with 5 gives 5.
  std::uint64_t cap = maxAnswerBytes_;
  if (options.maxAnswerBytes > 0 && (cap == 0 || options.maxAnswerBytes < cap)) {
    cap = options.maxAnswerBytes;
  }
  // The key goes only to the service's own origin, never along a redirect
  // to another one.
  req.credentials = {{"Authorization", cfg_.apiKey}};
  req.headers = {{"Content-Type", "application/json"}};
  req.totalTimeout = timeout_;
  req.maxBodyBytes = cap;
  req.redirects = FollowsRedirects(method) ? Redirects::Follow : Redirects::None;
  req.freshConnection = options.freshConnection;

  auto sent = SendHttp(req);
  if (!sent.ok()) return fail(std::move(sent).error());
  HttpResponse& ex = *sent;
  answer.httpStatus = ex.status;
  HttpFailure kind = ex.error ? ex.error->kind : HttpFailure::Transfer;
  // Errs towards true: only a failure known to come before the request left, with no status
  // received, gives false. A connection lost while waiting for the answer gives true, since the
  // service may already have acted.
  answer.mayHaveBeenSent =
      ex.status > 0 || !(kind == HttpFailure::BadURL || kind == HttpFailure::BadHeader ||
                         kind == HttpFailure::Connect);
  if (ex.error) {
    // Tested ahead of the status, because a body cut off at the cap may come with HTTP 200 and
    // would otherwise be processed as if it were whole.
    if (ex.error->kind == HttpFailure::TooLarge) return fail(AnswerTooLargeError(cap));
    if (ex.error->kind == HttpFailure::BadURL) return fail(core::Error::Plain(ex.error->text));
    // A failure while the body was read is not reported; what was read is
    // processed.
    if (ex.status < 200) {
      return fail(core::Error::Remote("HTTP request failed", core::Json(ex.error->text)));
    }
    // Lets the caller tell a body that was cut short from a complete one; processing goes on with
    // the part that was read.
    answer.readFailure = ex.error->text;
  }
  // Covers writes only; a 3xx that remains after a GET or HEAD is handled as an ordinary failed
  // status further down.
  if (ex.status >= 300 && ex.status <= 399 && !FollowsRedirects(method)) {
    core::Json details = {{"httpStatus", ex.status}, {"method", req.method}};
    if (!ex.location.empty()) details["location"] = ex.location;
    answer.failedOnStatus = true;
    return fail(core::Error::Remote("the service answered " + req.method +
                                        " with a redirect (HTTP " + std::to_string(ex.status) +
                                        "); a request that writes is never sent again",
                                    std::move(details)));
  }

  const bool success = ex.status >= 200 && ex.status <= 299;
  // The envelope check reads the trimmed text; the result is parsed from
  // the body as received. Both are one parse unless trimming changed it.
  std::string_view trimmed = core::TrimSpaceView(ex.body);
  const bool envelope = !trimmed.empty() && trimmed.front() == '{';
  // A short text may still describe a tree of many values; what it would
  // take in memory is known before any of it is built.
  if ((envelope || (success && expect != Expect::Nothing && !ex.body.empty())) &&
      core::MeasureJSON(ex.body).treeBytes > core::kMaxJsonTreeBytes) {
    // The limit named is that of the tree in memory, not the byte cap. Failed statuses are
    // measured too, since RemoteErrorFromBody also parses a body that begins with "{".
    return fail(AnswerTooLargeError(core::kMaxJsonTreeBytes));
  }
  // The HTTP status takes precedence over the envelope: for a 400 with a statusCode inside,
  // businessCode is not set here.
  if (!success) {
    answer.failedOnStatus = true;
    return fail(RemoteErrorFromBody(ex.status, ex.body));
  }

  std::optional<core::Result<core::Json>> parsedEnvelope;
  if (envelope) {
    parsedEnvelope = ParseAnswer(trimmed);
    if (auto err = AssertBusinessOK(*parsedEnvelope); !err.ok()) {
      answer.businessCode = BusinessCode(*parsedEnvelope);
      return fail(std::move(err).error());
    }
  }
  if (expect != Expect::Nothing && !ex.body.empty()) {
    // Trimming only removes text at the ends, so equal lengths mean equal text and the first parse
    // can be reused.
    core::Result<core::Json> parsed = parsedEnvelope && trimmed.size() == ex.body.size()
                                          ? std::move(*parsedEnvelope)
                                          : ParseAnswer(ex.body);
    if (!parsed.ok()) return fail(InvalidJSONResponseError(parsed.error().What(), ex.body));
    // A JSON null passes as an object, so callers that ask for Expect::Object still have to handle
    // null.
    if (expect == Expect::Object && !parsed->is_object() && !parsed->is_null()) {
      return fail(InvalidJSONResponseError(
          std::string("expected a JSON object, got ") + JsonKind(*parsed), ex.body));
    }
    answer.document = std::optional<core::Json>(std::move(*parsed));
  }
  return answer;
}

namespace {

// A shorthand's request: the answer into out, when given.
core::Status Into(Answer answer, std::optional<core::Json>* out) {
  // On failure out keeps its earlier value. The other facts in Answer, such as mayHaveBeenSent,
  // are dropped here; a caller that needs them has to use Do.
  if (!answer.document.ok()) return std::move(answer.document).error();
  if (out != nullptr) *out = std::move(*answer.document);
  return std::nullopt;
}

// Without a place for the result nothing is expected of the body, so a successful plain-text
// answer passes.
Expect Wanted(const std::optional<core::Json>* out, Expect expect) {
  return out != nullptr ? expect : Expect::Nothing;
}

}  // namespace

core::Status Client::Get(const std::string& endpoint, std::optional<core::Json>* out,
                         Expect expect) const {
  return Into(Do("GET", endpoint, nullptr, Wanted(out, expect)), out);
}

core::Status Client::Post(const std::string& endpoint, const core::Json& body,
                          std::optional<core::Json>* out, Expect expect) const {
  return Into(Do("POST", endpoint, &body, Wanted(out, expect)), out);
}

core::Status Client::Put(const std::string& endpoint, const core::Json& body,
                         std::optional<core::Json>* out, Expect expect) const {
  return Into(Do("PUT", endpoint, &body, Wanted(out, expect)), out);
}

core::Status Client::Patch(const std::string& endpoint, const core::Json& body,
                           std::optional<core::Json>* out, Expect expect) const {
  return Into(Do("PATCH", endpoint, &body, Wanted(out, expect)), out);
}

core::Status Client::Delete(const std::string& endpoint, std::optional<core::Json>* out,
                            Expect expect) const {
  return Into(Do("DELETE", endpoint, nullptr, Wanted(out, expect)), out);
}

core::Result<std::optional<core::Json>> Client::QueryData(const std::string& endpoint) const {
  std::optional<core::Json> answer;
  if (auto err = Get(endpoint, &answer); !err.ok()) return std::move(err).error();
  // The move selects the overload that takes "data" out of the envelope instead of copying it.
  return DataOrSelf(std::move(answer));
}

core::Json DataOrSelf(const core::Json& value) {
  if (value.is_object()) {
    auto it = value.find("data");
    // Presence decides, not content: {"data": null} gives null rather than the whole envelope.
    if (it != value.end()) return *it;
  }
  return value;
}

std::optional<core::Json> DataOrSelf(const std::optional<core::Json>& value) {
  if (!value) return std::nullopt;
  return DataOrSelf(*value);
}

std::optional<core::Json> DataOrSelf(std::optional<core::Json>&& value) {
  if (!value) return std::nullopt;
  // Only the "data" subtree is moved, which leaves the caller's envelope without its content.
  if (core::Json* data = core::Member(*value, "data")) return std::move(*data);
  return std::move(value);
}

std::string Query(const std::string& endpoint, const Params& params) {
  Values values;
  for (const auto& [key, value] : params) {
    // An empty value means the parameter is not set, so it is left out instead of being sent as
    // "key=".
    if (!value.empty()) values[key].push_back(value);
  }
  return QueryValues(endpoint, values);
}

std::string QueryValues(const std::string& endpoint, const Values& values) {
  std::string encoded = EncodeValues(values);
  if (encoded.empty()) return endpoint;
  // The endpoint must not carry a query of its own, because "?" is added without looking for one.
  return endpoint + "?" + encoded;
}

void SetIfNotEmpty(Values& values, const std::string& key, const std::string& value) {
  if (!value.empty()) values[key].push_back(value);
}

void SetIfPositive(Values& values, const std::string& key, std::int64_t number) {
  // Zero and negative numbers count as unset. The value is appended, so setting a key twice sends
  // it twice.
  if (number > 0) values[key].push_back(std::to_string(number));
}

// Uses the form encoding of queries, where "+" stands for a space and a real plus has to be
// escaped: "a b+c" becomes "a+b%2Bc".
std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

// Escapes one path segment, not a whole path: "/" becomes "%2F" and a space "%20". The dot is
// escaped only in text made of dots, so ".." becomes "%2E%2E" while "v1.2" is unchanged.
std::string PathEscape(std::string_view text) {
  // A segment of dots only would be read as "this" or "parent" folder.
  bool dotsOnly = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep =
        Unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep && !(dotsOnly && c == '.')) {
      out += static_cast<char>(c);
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

std::int64_t IntegerPart(double v) {
  if (std::isnan(v)) return 0;
  // The bound is 2^63, one more than INT64_MAX. Casting a double outside the target's range is
  // undefined, so such values are clamped first; the rest truncate towards zero, -1.9 to -1.
  if (v >= 9.2233720368547758e18) return INT64_MAX;
  if (v <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

std::string EnvelopeText(const core::Json& value) {
  // The first element stands for the whole array, at any depth: [["a"], "b"] gives "a".
  if (value.is_array()) return value.empty() ? "" : EnvelopeText(value.front());
  return core::TrimSpace(core::GenericText(value));
}

std::string TruncateBody(std::string_view body, std::size_t limit) {
  std::string text = core::TrimSpace(body);
  // A limit of 0 turns cutting off. The limit counts bytes before the marker, so a cut text ends
  // up 14 bytes longer than it.
  if (limit > 0 && text.size() > limit) {
    text.resize(limit);
    text += "...(truncated)";
  }
  return text;
}

bool ShouldHintSetAPIKey(long status, const std::string& message, const std::string& code) {
  if (status == 401) return true;
  // Lower-casing here is why the words below must be written in lower case; they match anywhere in
  // the joined message and code.
  std::string text = core::ToLower(core::TrimSpace(message + " " + code));
  for (const char* word : {"unauthorized", "api key", "apikey", "token expired", "token invalid",
                           "登录失效", "鉴权失败"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

core::Error RemoteErrorFromBody(long status, const std::string& body) {
  std::string trimmed = core::TrimSpace(body);
  std::string message, code;
  if (!trimmed.empty() && trimmed.front() == '{') {
    auto parsed = ParseAnswer(trimmed);
    if (parsed.ok() && parsed->is_object()) {
      if (parsed->contains("message")) message = EnvelopeText((*parsed)["message"]);
      if (parsed->contains("code")) code = EnvelopeText((*parsed)["code"]);
    }
  }
  std::string text = message;
  // Falls back from the message to the whole body, then to text such as "HTTP 502", so the error
  // text is not empty.
  if (text.empty()) text = trimmed;
  if (text.empty()) text = "HTTP " + std::to_string(status);

  core::Json details = {{"httpStatus", status}};
  if (!code.empty()) details["code"] = code;
  if (!trimmed.empty()) details["body"] = trimmed;
  auto err = core::Error::Remote(text, details);
  // Passes text rather than message, so a plain body reading "Unauthorized" gets the hint even
  // with a 403.
  if (ShouldHintSetAPIKey(status, text, code)) {
    err.WithHint(kSetAPIKeyHint).WithNextCommand(std::string(core::next::kSetAPIKey));
  }
  return err;
}

// Serves both the byte cap on a body and the bound on the parsed tree; the caller passes whichever
// limit was exceeded.
core::Error AnswerTooLargeError(std::uint64_t limit) {
  std::string size = FormatByteSize(limit);
  return core::Error::Remote("API response exceeded the size limit of " + size,
                             core::Json{{"limitBytes", limit}})
      .WithHint("远端接口返回的内容超过 " + size +
                " 上限，已停止读取；请缩小查询范围（如分页、筛选）后重试。");
}

core::Error InvalidJSONResponseError(const std::string& cause, const std::string& body) {
  return core::Error::Remote(
             "API response was not valid JSON",
             core::Json{{"cause", cause}, {"body", TruncateBody(body, kInvalidBodyLimit)}})
      .WithHint(
          "远端接口返回了非预期 JSON，请稍后重试；若持续出现，请保留 details.body 排查网关响应。")
      .WithRetryable(true);
}

}  // namespace vmer::api
