/*
 * Answers prompts/list, prompts/get and completion/complete from one table of publish kinds, so
 * the prompts listed, the names accepted and the types completed come from the same rows.
 * GetPrompt checks its arguments first, then assembles user messages: an instruction text, the
 * workflow document after it and, for a single platform, that platform's document last. Complete
 * matches the typed text against platforms, kinds or account ids and caps the list. Nothing is
 * kept between calls, and a refusal travels back as a PromptOutcome with no result.
 */
#include "mcp/prompts.hpp"

#include "core/text.hpp"
#include "mcp/message.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <string_view>

namespace vmer::mcp {
namespace {

using core::Json;
using core::OrderedJson;

constexpr std::size_t kMaxCompletions = 100;  // as many as a completion may list

struct PublishKind {
  std::string_view type;   // as the tools take it
  std::string_view title;  // what a host shows
  std::string_view noun;   // in the prompt's text
};

// PromptList, GetPrompt and Complete walk this table, so a new row adds a prompt, a type for
// launch and a completion together. The refusal text in GetPrompt and launch's type description
// spell the three types out and must be edited by hand.
constexpr PublishKind kKinds[] = {
    {"video", "发布视频", "视频"},
    {"imageText", "发布图文", "图文"},
    {"article", "发布文章", "文章"},
};

constexpr std::string_view kLaunch = "launch";
// Has to equal the name of a served resource exactly; when none matches, GetPrompt still answers,
// without the document.
constexpr std::string_view kWorkflow = "skills/mivora/references/domains/publish.md";

// The match is exact and case-sensitive: "imagetext" gives null, and so does the empty text of an
// absent argument.
const PublishKind* KindOf(std::string_view type) {
  for (const auto& k : kKinds) {
    if (k.type == type) return &k;
  }
  return nullptr;
}

// The imageText row gives "publish_imageText". GetPrompt compares whole names made here instead of
// cutting the prefix off, so the form can change in this one place.
std::string PromptName(const PublishKind& k) { return "publish_" + std::string(k.type); }

OrderedJson Argument(const std::string& name, const std::string& description,
                     bool required = true) {
  return OrderedJson{{"name", name}, {"description", description}, {"required", required}};
}

const char* kPlatformArgument =
    "the platform to publish to: its key (douyin) or Chinese name (抖音); completion/complete "
    "lists them";

const char* kAccountArgument =
    "optional: the account to publish from, its platformAccountId from accounts_list; "
    "completion/complete lists the platform's accounts";

// Leaves result empty, which is what the session tests to choose between an error line and an
// answer.
PromptOutcome Refused(const std::string& message) {
  return {std::nullopt, kInvalidParams, "Invalid params: " + message};
}

// The text of a string argument of prompts/get; empty when absent.
std::string ArgumentText(const Json& params, const char* name) {
  // A value that is not a string, such as a number, also reads as empty, and blanks trim to empty,
  // so callers handle these just like a missing argument.
  const Json* args = core::Member(params, "arguments");
  const Json* value = args != nullptr ? core::Member(*args, name) : nullptr;
  return value != nullptr && value->is_string() ? core::TrimSpace(value->get<std::string>()) : "";
}

// A document as an embedded resource of a prompt message; nothing when the
// document is not served.
std::optional<OrderedJson> DocumentMessage(const std::vector<Resource>& resources,
                                           const std::string& path) {
  auto it = std::find_if(resources.begin(), resources.end(),
                         [&](const Resource& r) { return r.name == path; });
  if (it == resources.end()) return std::nullopt;
  ReadOutcome read = ReadResource(resources, Json{{"uri", it->uri}});
  // A document that cannot be read is left out, and the prompt is still answered with its text.
  if (!read.result) return std::nullopt;
  return OrderedJson{
      {"role", "user"},
      {"content", {{"type", "resource"}, {"resource", (*read.result)["contents"][0]}}}};
}

OrderedJson TextMessage(const std::string& text) {
  return OrderedJson{{"role", "user"}, {"content", {{"type", "text"}, {"text", text}}}};
}

// The platform a prompt argument names: its key and Chinese name.
std::optional<platform::Platform> PlatformOf(const std::string& value) {
  if (!platform::IsKnown(value)) return std::nullopt;
  const std::string key = platform::CanonicalKey(value);
  // Callers print the Chinese name beside the key, so the whole record is looked up by its
  // canonical key, whichever of the two names the user gave.
  for (const auto& p : platform::All()) {
    if (p.key == key) return p;
  }
  return std::nullopt;
}

// An empty prefix matches every text, which is how an argument with nothing typed yet lists all
// its choices. "DOU" matches "douyin"; Chinese names have no case and must match byte for byte.
bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  return prefix.size() <= text.size() &&
         core::AsciiLower(text.substr(0, prefix.size())) == core::AsciiLower(prefix);
}

// The ids of the accounts whose id starts with value or whose name holds
// it (letters of either case), in the order listed, each once. None when
// there is no lister, the platform the request names is unknown, or the
// listing fails.
std::vector<std::string> AccountValues(const AccountLister& accounts, const Json& params,
                                       const std::string& value) {
  // Calling an empty std::function would throw.
  if (!accounts) return {};
  // The platform the user has already filled in arrives under context.arguments, apart from the
  // argument being completed.
  const Json* context = core::Member(params, "context");
  const Json* args = context != nullptr ? core::Member(*context, "arguments") : nullptr;
  const Json* named = args != nullptr ? core::Member(*args, "platform") : nullptr;
  // Stays empty when the request names no platform, which asks the lister for the accounts of
  // every platform.
  std::string platform;
  if (named != nullptr && named->is_string() &&
      !core::TrimSpace(named->get<std::string>()).empty()) {
    auto p = PlatformOf(core::TrimSpace(named->get<std::string>()));
    if (!p) return {};
    platform = std::string(p->key);
  }
  auto listed = accounts(platform);
  if (!listed.ok()) return {};
  const std::string folded = core::AsciiLower(value);
  std::vector<std::string> values;
  for (const AccountChoice& a : *listed) {
    // An account without an id has nothing to fill in. Repeats are found by a linear search of the
    // values kept so far.
    if (a.id.empty() || std::find(values.begin(), values.end(), a.id) != values.end()) continue;
    // The id must start with the typed text, while the name may hold it anywhere. What is offered
    // is the id even when the name matched, since the prompt puts the argument into its text as a
    // platformAccountId. An empty value matches both ways and lists everyone.
    if (StartsWithFolded(a.id, value) ||
        core::AsciiLower(a.name).find(folded) != std::string::npos) {
      values.push_back(a.id);
    }
  }
  return values;
}

}  // namespace

// Complete also calls this to learn which prompt names exist, so a prompt missing here gets no
// completions even if GetPrompt would accept it.
OrderedJson PromptList() {
  OrderedJson list = OrderedJson::array();
  for (const auto& k : kKinds) {
    list.push_back(
        {{"name", PromptName(k)},
         {"title", std::string(k.title)},
         {"description", "Publish a " + std::string(k.type) +
                             " to one platform with vmer's tools, step by step: "
                             "accounts, fields, uploads, validation, a dry run, one "
                             "publish with an idempotency key"},
         {"arguments", OrderedJson::array({Argument("platform", kPlatformArgument),
                                           Argument("account", kAccountArgument, false)})}});
  }
  list.push_back(
      {{"name", std::string(kLaunch)},
       {"title", "多平台发布"},
       {"description",
        "Launch one piece of content on several platforms with vmer's tools: one plan, "
        "checked and dry-run, then distributed once"},
       {"arguments",
        OrderedJson::array({Argument("platforms",
                                     "the platforms, comma-separated keys or Chinese names "
                                     "(douyin,xhs); completion/complete lists them"),
                            Argument("type", "the publish type: video, imageText or article")})}});
  return OrderedJson{{"prompts", std::move(list)}};
}

// Arguments are checked before a document is read, so a refusal costs no file access. Both
// branches put their text message first in messages; the insertion of the workflow near the end
// relies on that.
PromptOutcome GetPrompt(const std::vector<Resource>& resources, const Json& params) {
  const Json* name = core::Member(params, "name");
  if (name == nullptr || !name->is_string()) return Refused("name must be a string");
  const std::string prompt = name->get<std::string>();
  OrderedJson messages = OrderedJson::array();
  std::string description;
  if (prompt == kLaunch) {
    const std::string type = ArgumentText(params, "type");
    const PublishKind* kind = KindOf(type);
    if (kind == nullptr) return Refused("type must be video, imageText or article");
    std::vector<std::string> names;
    const std::string asked = ArgumentText(params, "platforms");
    // The bound is <= so that an empty text still makes one harmless pass and a trailing comma
    // yields an empty piece. For "douyin, xhs" (11 bytes) the comma is at 6, giving "douyin" and
    // at = 7; the next search finds no comma, is clamped to 11, gives "xhs" and sets at = 12,
    // which ends the loop.
    for (std::size_t at = 0; at <= asked.size();) {
      std::size_t comma = std::min(asked.find(',', at), asked.size());
      std::string value = core::TrimSpace(std::string_view(asked).substr(at, comma - at));
      at = comma + 1;
      // Doubled or trailing commas are tolerated. at has already moved past the comma, so
      // continuing cannot repeat a piece.
      if (value.empty()) continue;
      auto p = PlatformOf(value);
      // One unknown name refuses the whole prompt, so a launch never silently leaves out a
      // platform that was asked for.
      if (!p) return Refused("unknown platform " + core::Quote(value));
      names.push_back(std::string(p->chineseName) + "（" + std::string(p->key) + "）");
    }
    // Reached when the argument is missing and also when it holds only commas and blanks.
    if (names.empty()) return Refused("platforms must name at least one platform");
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : "、") + n;
    description = "把同一条" + std::string(kind->noun) + "发布到" + list;
    messages.push_back(TextMessage(
        "用 vmer 的工具把同一条" + std::string(kind->noun) + "发布到这些平台：" + list +
        "。按附带的发布工作流的“多平台分发”一节做：每个平台先 accounts_list 确认在线账号、"
        "schema_fields 看字段，素材用 upload 各上传一次；每个平台写一份 payload 并用 validate "
        "校验，组成一个计划，distribute 先 dry_run 预演，确认后正式执行一次；续发或重试时用同一个计划再调用 "
        "distribute。"));
  } else {
    // The prompt's name alone selects the kind here, unlike launch, which takes it from the type
    // argument.
    auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                             [&](const PublishKind& k) { return PromptName(k) == prompt; });
    if (kind == std::end(kKinds)) return Refused("unknown prompt " + core::Quote(prompt));
    const std::string value = ArgumentText(params, "platform");
    if (value.empty()) return Refused("argument platform is required");
    auto p = PlatformOf(value);
    if (!p) return Refused("unknown platform " + core::Quote(value));
    std::string where = std::string(p->chineseName) + "（" + std::string(p->key) + "）";
    const std::string account = ArgumentText(params, "account");
    // The account is taken as given, without a lookup; the text below tells the model to confirm
    // through accounts_list that it is online.
    if (!account.empty()) where += "的账号 " + account;
    description = "把一条" + std::string(kind->noun) + "发布到" + where;
    messages.push_back(TextMessage(
        "用 vmer 的工具把一条" + std::string(kind->noun) + "发布到" + where +
        "。按附带的发布工作流和平台文档一步一步做：" +
        (account.empty() ? std::string("accounts_list 确认在线账号")
                         : "accounts_list 确认账号 " + account +
                               " 在线（它就是 payload 里的 platformAccountId）") +
        "，schema_fields 看 " + std::string(p->key) + " " + std::string(kind->type) +
        " 的字段，upload 上传每个素材，写 payload 并用 validate 校验到通过，publish 先 dry_run "
        "预演，确认后带 idempotency_key 正式发布一次，再用 query_details 跟踪。"));
    // A video for douyin looks for skills/mivora/references/platforms/video/douyin.md. The type is
    // used with its own capitals, so the folder for imageText must be spelled that way. Without
    // such a document the prompt goes out with the rest.
    if (auto doc = DocumentMessage(resources, "skills/mivora/references/platforms/" +
                                                  std::string(kind->type) + "/" +
                                                  std::string(p->key) + ".md")) {
      messages.push_back(std::move(*doc));
    }
  }
  if (auto doc = DocumentMessage(resources, std::string(kWorkflow))) {
    // Goes right after the text, giving the order text, workflow, platform document. For launch,
    // which has no platform document, this is the same as appending.
    messages.insert(messages.begin() + 1, std::move(*doc));
  }
  return {OrderedJson{{"description", description}, {"messages", std::move(messages)}}, 0, {}};
}

PromptOutcome Complete(const Json& params, const AccountLister& accounts) {
  const Json* ref = core::Member(params, "ref");
  const Json* argument = core::Member(params, "argument");
  const Json* refType = ref != nullptr ? core::Member(*ref, "type") : nullptr;
  const Json* argName = argument != nullptr ? core::Member(*argument, "name") : nullptr;
  const Json* argValue = argument != nullptr ? core::Member(*argument, "value") : nullptr;
  // A missing value is allowed and later reads as empty text; one that is present must be a
  // string, because it is read as one below.
  if (refType == nullptr || !refType->is_string() || argName == nullptr || !argName->is_string() ||
      (argValue != nullptr && !argValue->is_string())) {
    return Refused("ref.type and argument.name must be strings");
  }
  std::vector<std::string> values;
  if (*refType == "ref/prompt") {
    const Json* name = core::Member(*ref, "name");
    const std::string prompt = name != nullptr && name->is_string() ? name->get<std::string>() : "";
    // A prompt of another server has nothing to suggest: no values.
    auto listed = PromptList()["prompts"];
    const bool known = std::any_of(listed.begin(), listed.end(),
                                   [&](const auto& p) { return p["name"] == prompt; });
    // With the argument's name emptied, no branch below matches, so an unknown prompt ends in an
    // ordinary empty completion and not in an error.
    const std::string arg = known ? argName->get<std::string>() : std::string();
    std::string value = argValue != nullptr ? argValue->get<std::string>() : "";
    std::string head;  // of a list: the items before the one typed
    // Each suggestion replaces the whole argument, so the finished items are kept in head and only
    // the last is matched. "douyin, x" splits into head "douyin, " and value "x", and the key xhs
    // is offered as "douyin, xhs".
    if (arg == "platforms") {
      auto comma = value.rfind(',');
      if (comma != std::string::npos) {
        // The items before, and the spaces after the comma, stay as typed.
        std::size_t start = value.find_first_not_of(' ', comma + 1);
        // Nothing but spaces follows the comma: all of the text becomes head, value is empty, and
        // every platform is offered as the next item.
        if (start == std::string::npos) start = value.size();
        head = value.substr(0, start);
        value = value.substr(start);
      }
    }
    value = core::TrimSpace(value);
    if (arg == "platform" || arg == "platforms") {
      for (const auto& p : platform::All()) {
        // Key and Chinese name are matched separately, so one platform can give two values. For
        // the single platform argument head is empty and adds nothing.
        for (std::string_view candidate : {p.key, p.chineseName}) {
          if (StartsWithFolded(candidate, value)) values.push_back(head + std::string(candidate));
        }
      }
    } else if (arg == "account" && prompt != kLaunch) {
      values = AccountValues(accounts, params, value);
    } else if (arg == "type") {
      for (const auto& k : kKinds) {
        if (StartsWithFolded(k.type, value)) values.push_back(std::string(k.type));
      }
    }
  } else if (*refType != "ref/resource") {
    return Refused("ref.type must be ref/prompt or ref/resource");
  }
  // No resource has a template, so a resource's argument has no values.
  const std::size_t total = values.size();
  if (values.size() > kMaxCompletions) values.resize(kMaxCompletions);
  OrderedJson completion = {
      {"values", values}, {"total", total}, {"hasMore", total > values.size()}};
  return {OrderedJson{{"completion", std::move(completion)}}, 0, {}};
}

}  // namespace vmer::mcp
