#include "media/transfer.hpp"

#include "api/http.hpp"
#include "core/json.hpp"
#include "media/names.hpp"
#include "media/progress.hpp"

namespace vmer::media {
namespace {

// Bytes kept of an answer that is not the transfer itself (a refusing
// server's or the object store's answer); reading stops there.
constexpr std::uint64_t kKeptAnswerBytes = 64 << 10;
// Bytes of the object store's refusal shown in the error.
constexpr std::size_t kShownAnswerBytes = 2048;

api::HttpRequest BaseRequest(const std::string& method, const std::string& url) {
  api::HttpRequest req;
  req.method = method;
  req.url = url;
  req.connectTimeout = kConnectTimeout;
  req.stallTimeout = kStallTimeout;
  req.lowSpeedBytes = kLowSpeedBytes;
  req.lowSpeedTime = kLowSpeedTime;
  req.maxKeptBytes = kKeptAnswerBytes;
  return req;
}

// The object store's answer as shown: its first bytes, marked when cut.
std::string ShownAnswer(std::string body) {
  if (body.size() > kShownAnswerBytes) {
    body.resize(kShownAnswerBytes);
    body += "...(truncated)";
  }
  return core::ToValidUTF8(body);
}

core::Error SizeLimitError(const std::string& url, std::int64_t limit,
                           std::optional<std::int64_t> declared) {
  core::Json details = {{"limitBytes", limit}, {"url", url}};
  if (declared) details["contentBytes"] = *declared;
  return core::Error::Usage("remote file exceeds size limit", details).WithHint(kSizeLimitHint);
}

}  // namespace

core::Result<std::int64_t> Download(const std::string& url, int fd, std::int64_t limit) {
  api::HttpRequest req = BaseRequest("GET", url);
  req.sink = api::FdSink{fd};
  req.maxBodyBytes = static_cast<std::uint64_t>(limit);
  ProgressLine progress("download " + RemoteFileName(url));
  req.progress = progress.DownloadCallback();
  auto sent = api::SendHttp(req);
  if (!sent) return std::move(sent).error();
  const api::HttpResponse& res = *sent;
  // An answer that is not a success is reported by its status, whatever
  // happened to its body.
  if (res.status != 0 && (res.status < 200 || res.status > 299)) {
    return core::Error::Remote("HTTP error downloading file during sync upload",
                               core::Json{{"statusCode", res.status}, {"url", url}})
        .WithCategory("remote_download");
  }
  if (res.declaredLength > limit) return SizeLimitError(url, limit, res.declaredLength);
  if (res.error) {
    if (res.error->kind == api::HttpFailure::TooLarge) {
      return SizeLimitError(url, limit, std::nullopt);
    }
    return core::Error::Plain(res.error->text);
  }
  return static_cast<std::int64_t>(res.bodyBytes);
}

core::Status PutFile(const std::string& url, const std::string& contentType,
                     const std::string& path, int fd) {
  api::HttpRequest req = BaseRequest("PUT", url);
  req.headers = {{"Content-Type", contentType}};
  req.body = api::FileBody{path, fd};
  req.redirects = api::Redirects::None;
  ProgressLine progress("upload " + BaseName(path));
  req.progress = progress.UploadCallback();
  auto sent = api::SendHttp(req);
  if (!sent) return std::move(sent).error();
  const api::HttpResponse& res = *sent;
  const bool success = res.status >= 200 && res.status <= 299;
  // Once the store has answered with a success its answer body does not
  // matter; a failure of the file being sent still does.
  const bool sendFailed = res.error && (res.error->kind == api::HttpFailure::BodyChanged ||
                                        res.error->kind == api::HttpFailure::Local);
  if (success && !sendFailed) return std::nullopt;
  if (res.status == 0 || success) {
    return core::Error::Plain(res.error ? res.error->text
                                        : "PUT " + core::Quote(url) + ": no answer");
  }
  return core::Error::Remote("failed to upload to OSS", core::Json(ShownAnswer(res.body)))
      .WithCategory("remote_upload");
}

}  // namespace vmer::media
