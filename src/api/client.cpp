#include "api/client.hpp"

#include "api/curl.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace vmer::api {
namespace {

std::shared_mutex gBaseURLMu;
std::string gBaseURLOverride;

struct CurlDeleter {
  const CurlLib* lib;
  void operator()(CURL* h) const { lib->easy_cleanup(h); }
  void operator()(curl_slist* l) const { lib->slist_free_all(l); }
  void operator()(CURLU* u) const { lib->url_cleanup(u); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;
using URLHandle = std::unique_ptr<CURLU, CurlDeleter>;

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Scheme, host and port of a URL; credentials go only where all three match
// the URL first requested.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::string URLPart(const CurlLib& lib, CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (lib.url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return "";
  std::string out(value);
  lib.free(value);
  return out;
}

core::Result<Origin> OriginOf(const CurlLib& lib, const std::string& url) {
  URLHandle u(lib.url(), CurlDeleter{&lib});
  if (!u) return core::Error::Plain("out of memory");
  if (auto rc = lib.url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return core::Error::Plain("parse " + core::Quote(url) + ": " + lib.url_strerror(rc));
  }
  return Origin{core::AsciiLower(URLPart(lib, u.get(), CURLUPART_SCHEME)),
                core::AsciiLower(URLPart(lib, u.get(), CURLUPART_HOST)),
                URLPart(lib, u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// A header value may not hold control characters other than tab.
bool ValidHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

struct Exchange {
  long status = 0;
  std::string body;
  std::string location;  // absolute redirect target, when the answer names one
};

// One HTTP exchange without following redirects. A failure before any
// answer arrived is returned as its text; a failure while reading the body
// keeps what was read.
std::optional<std::string> Perform(const CurlLib& lib, const std::string& method,
                                   const std::string& url,
                                   const std::string* body, const std::string* apiKey,
                                   std::chrono::milliseconds timeout, Exchange& ex) {
  CurlHandle h(lib.easy_init(), CurlDeleter{&lib});
  if (!h) return std::string("cannot create HTTP handle");
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* raw = nullptr;
  std::string authHeader;
  if (apiKey != nullptr) {
    authHeader = "Authorization: " + *apiKey;
    raw = lib.slist_append(raw, authHeader.c_str());
  }
  raw = lib.slist_append(raw, "Content-Type: application/json");
  raw = lib.slist_append(raw, "Expect:");
  HeaderList headers(raw, CurlDeleter{&lib});

  CURL* c = h.get();
  lib.easy_setopt(c, CURLOPT_URL, url.c_str());
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, timeout.count())));
  lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &ex.body);

  if (body != nullptr) {
    lib.easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    if (method != "POST") lib.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    lib.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    lib.easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    lib.easy_setopt(c, CURLOPT_POSTFIELDS, "");
    lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else {
    lib.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode rc = lib.easy_perform(c);
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ex.status);
  if (rc != CURLE_OK && ex.status < 200) {
    std::string text = errbuf[0] != '\0' ? errbuf : lib.easy_strerror(rc);
    return method + " " + core::Quote(url) + ": " + text;
  }
  char* location = nullptr;
  if (lib.easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    ex.location = location;
  }
  return std::nullopt;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A leading byte-order mark is not JSON. The reader would skip it, but the
// business check only looks at answers that begin with "{", so an envelope
// behind a mark would pass that check and be taken as a success.
core::Result<core::Json> ParseAnswer(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return core::Error::Plain("unexpected byte-order mark at the start of the answer");
  }
  return core::ParseJSON(core::ToValidUTF8(text));
}

// Fails with a remote error when a successful answer carries a non-zero
// business status code. Answers that are not such an envelope pass.
core::Status AssertBusinessOK(const core::Result<core::Json>& parsed) {
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const core::Json& env = *parsed;
  auto it = env.find("statusCode");
  if (it == env.end() || !it->is_number()) return std::nullopt;
  double statusCode = it->get<double>();
  if (statusCode == 0) return std::nullopt;
  std::int64_t code = IntegerPart(statusCode);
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
    default: return "number";
  }
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void AppendPercent(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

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

void SetBaseURLOverride(std::string url) {
  std::unique_lock lock(gBaseURLMu);
  gBaseURLOverride = std::move(url);
}

std::string BaseURLOverride() {
  std::shared_lock lock(gBaseURLMu);
  return gBaseURLOverride;
}

Client::Client(config::Config cfg) : cfg_(std::move(cfg)) {}

std::string Client::URLFor(const std::string& endpoint) const {
  if (endpoint.starts_with("http://") || endpoint.starts_with("https://")) return endpoint;
  std::string base = BaseURLOverride();
  if (base.empty()) base = cfg_.apiUrl;
  std::string_view rest = endpoint;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  return base + "/" + std::string(rest);
}

core::Status Client::Do(std::string_view method, const std::string& endpoint,
                        const core::Json* body, std::optional<core::Json>* out,
                        Expect expect) const {
  if (auto err = cfg_.RequireAPIKey(); !err.ok()) return err;

  auto curl = Curl();
  if (!curl.ok()) return curl.error();
  const CurlLib& lib = **curl;

  std::string url = URLFor(endpoint);
  auto first = OriginOf(lib, url);
  if (!first.ok()) return first.error();

  std::optional<std::string> payload;
  if (body != nullptr) {
    auto encoded = core::WriteJSON(*body, {0, true});
    if (!encoded.ok()) return encoded.error();
    payload = std::move(*encoded);
  }

  std::string verb(method);
  auto failed = [&](const std::string& text) {
    return core::Error::Remote("HTTP request failed", core::Json(text));
  };
  if (!ValidHeaderValue(cfg_.apiKey)) {
    return failed(verb + " " + core::Quote(url) +
                  ": invalid header field value for \"Authorization\"");
  }

  auto deadline = std::chrono::steady_clock::now() + timeout_;
  Exchange ex;
  for (int redirects = 0;; ++redirects) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      return failed(verb + " " + core::Quote(url) + ": request timed out");
    }
    auto origin = OriginOf(lib, url);
    if (!origin.ok()) return failed(origin.error().What());
    bool sameOrigin = *origin == *first;
    ex = Exchange{};
    if (auto err = Perform(lib, verb, url, payload ? &*payload : nullptr,
                           sameOrigin ? &cfg_.apiKey : nullptr, remaining, ex)) {
      return failed(*err);
    }
    if (!IsRedirect(ex.status) || ex.location.empty()) break;
    if (redirects >= kMaxRedirects) {
      return failed(verb + " " + core::Quote(ex.location) + ": stopped after " +
                    std::to_string(kMaxRedirects) + " redirects");
    }
    // 301, 302 and 303 turn other methods into a GET without a body;
    // 307 and 308 repeat the request as it was.
    if (ex.status != 307 && ex.status != 308 && verb != "GET" && verb != "HEAD") {
      verb = "GET";
      payload.reset();
    }
    url = ex.location;
  }

  if (ex.status < 200 || ex.status > 299) return RemoteErrorFromBody(ex.status, ex.body);

  // The envelope check reads the trimmed text; the result is parsed from
  // the body as received. Both are one parse unless trimming changed it.
  std::string trimmed = core::TrimSpace(ex.body);
  std::optional<core::Result<core::Json>> envelope;
  if (!trimmed.empty() && trimmed.front() == '{') {
    envelope = ParseAnswer(trimmed);
    if (auto err = AssertBusinessOK(*envelope); !err.ok()) return err;
  }
  if (out != nullptr && !ex.body.empty()) {
    core::Result<core::Json> parsed = envelope && trimmed.size() == ex.body.size()
                                          ? std::move(*envelope)
                                          : ParseAnswer(ex.body);
    if (!parsed.ok()) return InvalidJSONResponseError(parsed.error().What(), ex.body);
    if (expect == Expect::Object && !parsed->is_object() && !parsed->is_null()) {
      return InvalidJSONResponseError(
          std::string("expected a JSON object, got ") + JsonKind(*parsed), ex.body);
    }
    *out = std::move(*parsed);
  }
  return std::nullopt;
}

core::Status Client::Get(const std::string& endpoint, std::optional<core::Json>* out,
                         Expect expect) const {
  return Do("GET", endpoint, nullptr, out, expect);
}

core::Status Client::Post(const std::string& endpoint, const core::Json& body,
                          std::optional<core::Json>* out, Expect expect) const {
  return Do("POST", endpoint, &body, out, expect);
}

core::Status Client::Put(const std::string& endpoint, const core::Json& body,
                         std::optional<core::Json>* out, Expect expect) const {
  return Do("PUT", endpoint, &body, out, expect);
}

core::Status Client::Patch(const std::string& endpoint, const core::Json& body,
                           std::optional<core::Json>* out, Expect expect) const {
  return Do("PATCH", endpoint, &body, out, expect);
}

core::Status Client::Delete(const std::string& endpoint, std::optional<core::Json>* out,
                            Expect expect) const {
  return Do("DELETE", endpoint, nullptr, out, expect);
}

core::Result<std::optional<core::Json>> Client::QueryData(const std::string& endpoint) const {
  std::optional<core::Json> answer;
  if (auto err = Get(endpoint, &answer); !err.ok()) return std::move(err).error();
  return DataOrSelf(answer);
}

core::Json DataOrSelf(const core::Json& value) {
  if (value.is_object()) {
    auto it = value.find("data");
    if (it != value.end()) return *it;
  }
  return value;
}

std::optional<core::Json> DataOrSelf(const std::optional<core::Json>& value) {
  if (!value) return std::nullopt;
  return DataOrSelf(*value);
}

std::string Query(const std::string& endpoint, const Params& params) {
  Values values;
  for (const auto& [key, value] : params) {
    if (!value.empty()) values[key].push_back(value);
  }
  return QueryValues(endpoint, values);
}

std::string QueryValues(const std::string& endpoint, const Values& values) {
  std::string encoded = EncodeValues(values);
  if (encoded.empty()) return endpoint;
  return endpoint + "?" + encoded;
}

void SetIfNotEmpty(Values& values, const std::string& key, const std::string& value) {
  if (!value.empty()) values[key].push_back(value);
}

void SetIfPositive(Values& values, const std::string& key, std::int64_t number) {
  if (number > 0) values[key].push_back(std::to_string(number));
}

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

std::string PathEscape(std::string_view text) {
  // A segment of dots only would be read as "this" or "parent" folder.
  bool dotsOnly = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep = Unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' ||
                c == '@';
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
  if (v >= 9.2233720368547758e18) return INT64_MAX;
  if (v <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

std::string EnvelopeText(const core::Json& value) {
  if (value.is_array()) return value.empty() ? "" : EnvelopeText(value.front());
  return core::TrimSpace(core::GenericText(value));
}

std::string TruncateBody(std::string_view body, std::size_t limit) {
  std::string text = core::TrimSpace(body);
  if (limit > 0 && text.size() > limit) {
    text.resize(limit);
    text += "...(truncated)";
  }
  return text;
}

bool ShouldHintSetAPIKey(long status, const std::string& message, const std::string& code) {
  if (status == 401) return true;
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
  if (text.empty()) text = trimmed;
  if (text.empty()) text = "HTTP " + std::to_string(status);

  core::Json details = {{"httpStatus", status}};
  if (!code.empty()) details["code"] = code;
  if (!trimmed.empty()) details["body"] = trimmed;
  auto err = core::Error::Remote(text, details);
  if (ShouldHintSetAPIKey(status, text, code)) {
    err.WithHint(kSetAPIKeyHint).WithNextCommand(kSetAPIKeyCommand);
  }
  return err;
}

core::Error InvalidJSONResponseError(const std::string& cause, const std::string& body) {
  return core::Error::Remote("API response was not valid JSON",
                             core::Json{{"cause", cause},
                                        {"body", TruncateBody(body, kInvalidBodyLimit)}})
      .WithHint("远端接口返回了非预期 JSON，请稍后重试；若持续出现，请保留 details.body 排查网关响应。")
      .WithRetryable(true);
}

}  // namespace vmer::api
