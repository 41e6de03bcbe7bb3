/*
 * Turns the end of a publish into what the command answers: the service's data when the post is
 * out, otherwise an error that says where to look next. PublishAnswer asks the outcome whether it
 * was delivered and gives the rest to OutcomeError, which picks the category, hint and next
 * command from the outcome's kind and journal entry. The hints put looking at the existing task
 * set before sending again, since an earlier request may have gone through. PublishService
 * supplies the service with InspectMedia as its resource inspector.
 */
#include "cmd/publish_service.hpp"

#include "core/next_command.hpp"
#include "media/upload.hpp"

#include <string>

namespace vmer::cmd {
namespace {

// Copies the facts of an inspected file or URL into the publish module's own type; a failed
// inspection returns its error unchanged.
core::Result<publish::ResourceFacts> InspectMedia(const std::string& source) {
  auto inspected = media::InspectUpload(source, true);
  if (!inspected.ok()) return std::move(inspected).error();
  return publish::ResourceFacts{.size = inspected->size,
                                .width = inspected->width,
                                .height = inspected->height,
                                .duration = inspected->duration,
                                .format = std::move(inspected->format)};
}

// Where the agent looks at the task set in the way: its details when it is
// known sent, else the listing.
std::string TaskSetCommand(const publish::JournalEntry& m) {
  // A sent entry with an empty id cannot fill the details command, so it gets the listing too.
  if (m.outcome == publish::kOutcomeSent && !m.taskSetId.empty()) {
    return core::next::FillCommand(core::next::kTaskDetails, {{"task_set_id", m.taskSetId}});
  }
  return std::string(core::next::kTaskSets);
}

// What the read-back found is tried before the journal's outcome, as it is the later knowledge.
// With no read-back, or one of another kind, the text follows the entry.
std::string DuplicateHint(const publish::JournalEntry& m,
                          const std::optional<publish::ReadBack>& readBack) {
  using ReadBack = publish::ReadBack;
  const std::string listing(core::next::kTaskSets);
  if (readBack && readBack->kind == ReadBack::Kind::NotFound) {
    return "同一内容已在 " + m.time +
           " 发出但结果未知；服务的发布记录中没有找到对应的任务集，本次没有再次发送。"
           "是否重新发送现在由你决定：确认需要时加 --again 重新发送。";
  }
  if (readBack && readBack->kind == ReadBack::Kind::Ambiguous) {
    return "同一内容已在 " + m.time +
           " 发出但结果未知；发布记录中有多个可能对应的任务集（details.candidates），本次没有"
           "再次发送。请用 " +
           std::string(core::next::kStatus) + " 逐个查看后再决定。";
  }
  if (m.outcome == publish::kOutcomeSent) {
    return "同一内容已在 " + m.time + " 发布到相同账号（任务集 " + m.taskSetId +
           "），本次没有再次发送。请先查看该任务集再决定；确需再次发布同一内容时加 --again。";
  }
  return "同一内容已在 " + m.time + " 发出，但未确认任务集是否创建，本次没有再次发送。请先用 " +
         listing + " 查看任务集再决定；确认未创建、需要再次发布时加 --again。";
}

// The request may have created a task set: the agent looks at the listing
// before any retry.
std::string UnknownHint(api::UnknownCause cause) {
  const std::string listing(core::next::kTaskSets);
  switch (cause) {
    case api::UnknownCause::kCutAnswer:
      return "发布请求已发出但响应未能完整读取，任务集可能已经创建；请先用 " + listing +
             " 确认任务集是否真正创建，再决定是否重试。";
    case api::UnknownCause::kNoTaskSetId:
      return "发布请求已发出但未拿到 taskSetId，请用 " + listing +
             " 确认任务集是否真正创建，再决定是否重试。";
    // Both causes share the general text after the switch.
    case api::UnknownCause::kNone:
    case api::UnknownCause::kNoAnswer: break;
  }
  return "发布请求可能已发出但未收到可用的响应，任务集可能已经创建；请先用 " + listing +
         " 确认任务集是否真正创建，再决定是否重试。";
}

}  // namespace

core::Error OutcomeError(publish::PublishOutcome o) {
  using Kind = publish::PublishOutcome::Kind;
  // An outcome that carries no error still has to answer with one. The error is moved out, but
  // entry, readBack and cause stay usable for the hints below.
  core::Error err =
      o.error ? std::move(*o.error) : core::Error::Plain("the publish ended without an answer");
  switch (o.kind) {
    // These kinds return the error as it came, with no hint or next command added.
    case Kind::kSent:
    case Kind::kReplayed:
    case Kind::kRefused: return err;
    case Kind::kDuplicate:
      return std::move(err)
          .WithCategory("duplicate_publish")
          .WithRetryable(false)
          .WithHint(DuplicateHint(o.entry, o.readBack))
          .WithNextCommand(TaskSetCommand(o.entry));
    case Kind::kKeyReused:
      return std::move(err)
          .WithCategory("idempotency_key_reused")
          .WithRetryable(false)
          .WithHint("该 --idempotency-key 已在 " + o.entry.time +
                    " 用于另一次发布。重试同一次发布时请保持 payload 不变；发布新内容请换一个新的 "
                    "key。")
          .WithNextCommand(TaskSetCommand(o.entry));
    case Kind::kUnknown:
      return std::move(err)
          .WithRetryable(false)
          .WithHint(UnknownHint(o.cause))
          .WithNextCommand(std::string(core::next::kTaskSets));
  }
  // Each listed kind returns above, so this serves only a value outside the enumeration.
  return err;
}

publish::ResourceInspector MediaInspector() { return InspectMedia; }

publish::Service PublishService(const api::Runtime& rt) {
  publish::ServiceOptions options;
  options.inspect = InspectMedia;
  return publish::Service(rt, std::move(options));
}

core::Result<core::Json> PublishAnswer(publish::PublishOutcome outcome) {
  if (outcome.Delivered()) return std::move(outcome.data);
  return OutcomeError(std::move(outcome));
}

}  // namespace vmer::cmd
