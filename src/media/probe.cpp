/*
 * Reads a video's size, duration and container by running ffprobe and decoding its JSON report.
 * ProbeVideo drives the steps: ResolveBinaryPath finds the program, RunCaptured runs it under a
 * time and output limit, and ReadProbeReport turns the text into VideoMetadata. ReadProbeReport
 * accepts missing values and leaves them at 0; ProbeVideo then refuses a result that is not
 * complete. Inner failures are plain errors, and ProbeVideo wraps those of locating and running
 * ffprobe in a remote error with a hint.
 */
#include "media/probe.hpp"

#include "core/file.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace vmer::media {
namespace {

// The field is a path into the report, such as "streams[0].width", so the message shows which
// member of which stream was wrong.
core::Error WrongType(const std::string& field, const core::Json& v, const char* want) {
  return core::Error::Plain("read ffprobe report: " + field + ": cannot read " + core::KindName(v) +
                            " as " + want);
}

// A member that may be absent or null, else must be a string.
core::Status StringMember(const core::Json& obj, const char* key, const std::string& field,
                          std::string& out) {
  // An absent or null member leaves out untouched, so the caller's initial value serves as the
  // default.
  const core::Json* v = core::Member(obj, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) return WrongType(field, *v, "string");
  out = v->get<std::string>();
  return std::nullopt;
}

// A member that may be absent or null, else must be a whole number.
core::Status IntegerMember(const core::Json& obj, const char* key, const std::string& field,
                           std::int64_t& out) {
  const core::Json* v = core::Member(obj, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_number()) return WrongType(field, *v, "integer");
  // Going through double lets 1920.0 pass as whole while 1.5 is refused. The bounds lie just
  // inside the 64-bit range, which ends near 9.22e18, so the cast below cannot overflow.
  double d = v->get<double>();
  if (std::trunc(d) != d || d < -9.2e18 || d > 9.2e18) return WrongType(field, *v, "integer");
  out = static_cast<std::int64_t>(d);
  return std::nullopt;
}

// The most of a program's standard output that is read; a report longer
// than this is refused.
constexpr std::size_t kOutputLimit = 16 << 20;

// Runs program with args and returns its standard output. The failure
// texts say what happened: "exit status 1", "signal: killed", "timed out
// after 2m", "output exceeds 16777216 bytes", or why it could not start.
core::Result<std::string> RunCaptured(const std::string& program,
                                      const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) {
  core::ProcessOptions options;
  options.timeout = limit;
  options.captureLimit = kOutputLimit;
  options.killOnOutputOverflow = true;
  auto run = core::RunProcess(program, args, options);
  if (!run) return std::move(run).error();
  // The time-out and the overflow are tested before the exit status: a program killed for either
  // also ends badly, and its status would hide the real reason.
  if (run->timedOut) return core::Error::Plain("timed out after " + core::DurationText(limit));
  if (run->outTruncated) {
    return core::Error::Plain("output exceeds " + std::to_string(kOutputLimit) + " bytes");
  }
  if (!run->Success()) return core::Error::Plain(run->StatusText());
  return std::move(run->out);
}

core::Result<std::string> LocateOnPath(const std::string& name) {
  if (auto found = core::FindExecutable(name)) return *found;
  return core::Error::Plain("exec: " + core::Quote(name) + ": executable file not found in $PATH");
}

}  // namespace

// Measures the longest numeric prefix by hand and gives strtod just that part: "12.48s" gives
// 12.48 and ".5" gives 0.5.
double ParseDurationSeconds(std::string_view value) {
  std::string text = core::TrimSpace(value);
  if (text.empty()) return 0;
  // Only plain decimal forms: sign, digits, fraction, exponent. strtod
  // would also take hexadecimal, "inf" and "nan".
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Counts digits on both sides of the point, so "5." and ".5" are numbers but "." alone is not.
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // A second index looks ahead, and the exponent is taken only once it has a digit; "3e+"
    // therefore reads as 3.
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t expDigits = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, ++expDigits;
    if (expDigits > 0) i = j;
  }
  double v = std::strtod(text.substr(0, i).c_str(), nullptr);
  // A value too large for a double, such as "1e999", comes back as infinity and counts as no
  // duration.
  return std::isfinite(v) ? v : 0;
}

core::Result<VideoMetadata> ReadProbeReport(std::string_view report) {
  auto parsed = core::ParseJSON(report);
  if (!parsed) return core::Error::Plain("read ffprobe report: " + parsed.error().message);
  const core::Json& doc = *parsed;
  VideoMetadata meta;
  // A null report is treated like null members, as absent: the result is all zeros, which
  // ProbeVideo refuses as incomplete.
  if (doc.is_null()) return meta;
  if (!doc.is_object()) return WrongType("report", doc, "object");

  std::string formatName;
  std::string formatDuration;
  if (const core::Json* format = core::Member(doc, "format"); format && !format->is_null()) {
    if (!format->is_object()) return WrongType("format", *format, "object");
    if (auto err = StringMember(*format, "duration", "format.duration", formatDuration); !err.ok())
      return std::move(err).error();
    if (auto err = StringMember(*format, "format_name", "format.format_name", formatName);
        !err.ok()) {
      return std::move(err).error();
    }
  }

  // A flag of its own, not a test for a zero size, makes the first video stream win even when it
  // has no size; later video streams never replace it.
  bool found = false;
  std::string streamDuration;
  if (const core::Json* streams = core::Member(doc, "streams"); streams && !streams->is_null()) {
    if (!streams->is_array()) return WrongType("streams", *streams, "array");
    for (std::size_t i = 0; i < streams->size(); ++i) {
      const core::Json& s = (*streams)[i];
      const std::string field = "streams[" + std::to_string(i) + "]";
      // A null entry is skipped but still counts in the index, so field names in errors match
      // positions in the report.
      if (s.is_null()) continue;
      if (!s.is_object()) return WrongType(field, s, "object");
      // Every stream must read, as a whole report decodes or fails.
      std::string codecType, duration;
      // Declared anew for each stream, so a member missing here cannot keep the value of the
      // stream before.
      std::int64_t width = 0, height = 0;
      if (auto err = StringMember(s, "codec_type", field + ".codec_type", codecType); !err.ok())
        return std::move(err).error();
      if (auto err = IntegerMember(s, "width", field + ".width", width); !err.ok())
        return std::move(err).error();
      if (auto err = IntegerMember(s, "height", field + ".height", height); !err.ok())
        return std::move(err).error();
      if (auto err = StringMember(s, "duration", field + ".duration", duration); !err.ok())
        return std::move(err).error();
      if (!found && codecType == "video") {
        found = true;
        meta.width = width;
        meta.height = height;
        streamDuration = duration;
      }
    }
  }
  meta.format = core::TrimSpace(formatName);
  meta.duration = ParseDurationSeconds(streamDuration);
  // A stream duration of "N/A" parses to 0, so a container duration of "12.480000" then gives
  // 12.48.
  if (meta.duration == 0) meta.duration = ParseDurationSeconds(formatDuration);
  return meta;
}

core::Result<std::string> ResolveBinaryPath(const std::string& name,
                                            std::chrono::milliseconds limit) {
  auto found = LocateOnPath(name);
  if (found) return found;
  auto powershell = LocateOnPath("powershell");
  // With neither program on PATH, the error returned names powershell, not the program that was
  // asked for.
  if (!powershell) return std::move(powershell).error();
  auto out = RunCaptured(*powershell,
                         {"-NoProfile", "-Command",
                          "(Get-Command " + name + " | Select-Object -ExpandProperty Source)"},
                         limit);
  if (!out) return std::move(out).error();
  // PowerShell ends its output with a line break, which would otherwise become part of the path.
  return core::TrimSpace(*out);
}

core::Result<VideoMetadata> ProbeVideo(const std::string& path, std::chrono::milliseconds limit) {
  // An absolute path begins with "/", so a file whose name starts with "-" is not taken by ffprobe
  // for an option.
  auto abs = core::AbsPath(path);
  if (!abs) return std::move(abs).error();
  // The limit applies to each program run, not to the whole call: with the default of 120 s, a
  // PowerShell lookup and the probe may together take about 240 s.
  auto ffprobe = ResolveBinaryPath("ffprobe", limit);
  if (!ffprobe) {
    return core::Error::Remote("failed to locate ffprobe", core::Json(ffprobe.error().message))
        .WithHint(kLocateFFprobeHint);
  }
  // The two -show options produce the "streams" and "format" members that ReadProbeReport looks
  // for.
  auto report = RunCaptured(
      *ffprobe, {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", *abs},
      limit);
  if (!report) {
    return core::Error::Remote("failed to probe video metadata", core::Json(report.error().message))
        .WithHint(kProbeFailedHint);
  }
  auto meta = ReadProbeReport(*report);
  if (!meta) return meta;
  // A file with no video stream ends up here with width and height 0. The error carries all three
  // values to show which one is lacking.
  if (meta->width > 0 && meta->height > 0 && meta->duration > 0) return meta;
  return core::Error::Usage(
             "video metadata is incomplete",
             core::Json{
                 {"width", meta->width}, {"height", meta->height}, {"duration", meta->duration}})
      .WithHint(kIncompleteVideoHint);
}

}  // namespace vmer::media
