/*
 * Turns failed payload checks into usage errors that say what is wrong, how to mend it and which
 * command to run next. ValidateGuidance hands the check three builders, for schema errors, a
 * missing publishArgs and preflight errors; they choose their advice by searching the message text
 * for known words, so the wording of those messages matters. The next command may still hold
 * placeholders such as <type>, which FillKnownArgs later replaces with what the caller already
 * gave. SoleAccountID finds the account for that step.
 */
#include "cmd/validate_helpers.hpp"

#include "config/config.hpp"
#include "core/next_command.hpp"
#include "core/text.hpp"
#include "publish/payload.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace vmer::cmd {
namespace {

// A plain case-sensitive substring test: "key" is found in "keyword" but not in "coverKey".
bool Has(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool HasAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (Has(text, w)) return true;
  }
  return false;
}

// The advice for one message. The reference is either a command to run or a short explanatory
// text.
struct Rule {
  std::string reason;
  std::string fix;
  std::string reference;
  const char* exampleField;  // nullptr: none
};

// A length message of the validator, "<where>: /<path>: must NOT have more
// than 30 characters": the field (the last step of the path) and the limit.
struct LengthError {
  std::string field;
  std::string limit;
  bool tooLong = false;
};

// Reads "form: /items/0/title: must NOT have more than 30 characters" as field "title", limit
// "30", tooLong true. Gives nothing when neither wording occurs, so MatchRule can go on to its
// later rules.
std::optional<LengthError> ParseLengthError(std::string_view m) {
  for (bool tooLong : {true, false}) {
    const std::string_view marker =
        tooLong ? "must NOT have more than " : "must NOT have fewer than ";
    const std::size_t at = m.find(marker);
    if (at == std::string_view::npos) continue;
    LengthError e;
    e.tooLong = tooLong;
    std::string_view before = m.substr(0, at);
    // The separator before the marker has to go, or it would end up as part of the field name.
    if (before.ends_with(": ")) before.remove_suffix(2);
    if (const std::size_t slash = before.rfind('/'); slash != std::string_view::npos) {
      e.field = before.substr(slash + 1);
    }
    // A message without a path, or with one ending in a slash, gets a general word for the field
    // so the sentences built from it still read.
    if (e.field.empty()) e.field = "该字段";
    const std::string_view rest = m.substr(at + marker.size());
    // Takes the digits right after the marker and keeps them as text. If the digits run to the end
    // of the message, the search finds nothing and the whole rest is taken.
    e.limit = rest.substr(0, rest.find_first_not_of("0123456789"));
    return e;
  }
  return std::nullopt;
}

// Both sentences come from the same field and limit, so the reason and the fix can't name
// different numbers.
Rule LengthRule(const LengthError& e, std::string reference) {
  if (e.tooLong) {
    return {e.field + " 超过长度上限：最多 " + e.limit + " 个字符",
            "缩短 " + e.field + "，使其不超过 " + e.limit + " 个字符（改写精简，不要截断关键信息）",
            std::move(reference), nullptr};
  }
  return {e.field + " 长度不足：至少 " + e.limit + " 个字符",
          "补充 " + e.field + " 的内容，使其至少有 " + e.limit + " 个字符", std::move(reference),
          nullptr};
}

// The first rule that fits wins, so the order is part of the logic: rules for particular fields
// stand before those that look for common words such as "title", "key" or "raw". A new rule has to
// be placed ahead of any broader one that would also match its messages.
Rule MatchRule(std::string_view m, const std::string& platform, const std::string& type) {
  const std::string fields =
      core::next::FillCommand(core::next::kSchemaFields, {{"platform", platform}, {"type", type}});
  if (HasAny(m, {"shopping_cart", "group_shopping", "shoppingCart", "groupShopping"})) {
    return {
        "购物车商品结构或来源不正确",
        "使用 dynamicFieldExamples 中的前端表单结构，并从 vmer query goods 返回结果复制完整商品对象；"
        "抖音购物车必须包含 sale_title、images、data.raw，团购使用 group_shopping",
        std::string(core::next::kQueryGoods), "dynamicFieldExamples.shopping_cart"};
  }
  // Both words are needed: a message about a location that doesn't mention raw is left to the
  // later rules.
  if (Has(m, "location") && Has(m, "raw")) {
    return {
        "位置对象缺少完整 raw",
        "通过位置查询命令获取完整对象，并按 schema 前端表单结构回填；抖音位置是 {isScp,data}，其他位置通常是 {id,text,raw}",
        std::string(core::next::kQueryLocations), "dynamicFieldExamples.location"};
  }
  if (Has(m, "music") && Has(m, "raw")) {
    return {"音乐对象缺少完整 raw",
            "通过音乐查询命令获取完整对象，保留 playUrl/url/duration/raw 等返回字段",
            std::string(core::next::kQueryMusic), "dynamicFieldExamples.music"};
  }
  // Stands before the length rule, so a message naming one of these fields gets this advice even
  // when it states a length.
  if (HasAny(m, {"tags", "topic", "challenge"})) {
    return {"话题标签字段结构不符合平台要求",
            "普通 tags 使用字符串数组；challenge/topics 等动态对象必须从查询命令复制完整 raw",
            fields, "dynamicFieldExamples.tags"};
  }
  // The second word matters because paths of deeper fields contain this name too.
  // "/publishArgs/accountForms/0/contentPublishForm/title: must NOT have more than 30 characters"
  // lacks "required", passes this rule and the two like it below, and reaches the length rule as
  // "title" with limit 30.
  if (Has(m, "publishArgs") && Has(m, "required")) {
    return {
        "payload 结构不符合标准", "确保顶层有 publishArgs 字段",
        core::next::FillCommand(core::next::kSchemaGet, {{"platform", platform}, {"type", type}}),
        nullptr};
  }
  if (Has(m, "platformAccountId")) {
    return {"缺少账号 ID", "从 accounts list 获取 platformAccountId",
            core::next::FillCommand(core::next::kOnlineAccounts, {{"platform", platform}}),
            nullptr};
  }
  if (Has(m, "accountForms") && Has(m, "required")) {
    return {"缺少账号表单数组", "在 publishArgs 下添加 accountForms 数组", fields, nullptr};
  }
  if (Has(m, "contentPublishForm") && Has(m, "required")) {
    return {"缺少业务表单对象", "在 accountForms[].contentPublishForm 中填写业务字段", fields,
            nullptr};
  }
  if (Has(m, "formType")) {
    return {"缺少表单类型", "在 contentPublishForm 中添加 formType: 'task'", "formType 是固定值",
            nullptr};
  }
  // Ahead of the text-field rule: a title that is too long is not missing.
  if (auto length = ParseLengthError(m)) return LengthRule(*length, fields);
  if (HasAny(m, {"title", "description"})) {
    return {"缺少必填文本字段", "添加 title 和 description 字段",
            "title 和 description 通常是必填字段", nullptr};
  }
  if (HasAny(m, {"key", "size", "width", "height"})) {
    return {"资源对象不完整", "使用 vmer upload 返回的完整对象，包含 key/size/width/height 等字段",
            std::string(core::next::kUploadFile), nullptr};
  }
  // Catches what mentions raw but was not taken by the location, music or tag rules above.
  if (Has(m, "raw")) {
    return {"复杂对象缺少 raw 字段", "通过查询命令获取完整对象（包含 raw），不能手动构造",
            "参考 queryCommands 中的查询命令", nullptr};
  }
  if (Has(m, "must be one of")) {
    return {"字段值不在枚举范围内", "检查字段的可选值，使用 schema fields 查看 enum 选项", fields,
            nullptr};
  }
  if (Has(m, "expected") && Has(m, "type")) {
    return {"字段类型不匹配", "检查字段类型，确保 string/number/object/array 正确", fields,
            nullptr};
  }
  if (Has(m, "must have at least")) {
    return {"数组元素数量不足", "增加数组元素", "查看 schema 中的 minItems 要求", nullptr};
  }
  if (Has(m, "unexpected field")) {
    return {"字段不在 schema 中", "移除该字段或检查字段名拼写", fields, nullptr};
  }
  // The fallback gives every message some advice, so no suggestion is ever left out.
  return {"请查看 schema 定义", "根据错误信息修正字段", fields, nullptr};
}

}  // namespace

// Answers one suggestion per message in the order given, and an empty array for no messages. The
// exampleField key is present only when the rule has one.
core::Json AnalyzeValidationErrors(const std::vector<std::string>& messages,
                                   const std::string& platform, const std::string& publishType) {
  core::Json suggestions = core::Json::array();
  for (const auto& message : messages) {
    Rule rule = MatchRule(message, platform, publishType);
    core::Json s = {{"error", message},
                    {"reason", rule.reason},
                    {"fix", rule.fix},
                    {"reference", std::move(rule.reference)}};
    if (rule.exampleField != nullptr) s["exampleField"] = rule.exampleField;
    suggestions.push_back(std::move(s));
  }
  return suggestions;
}

// Chooses one command for one preflight line: the query the line itself names, then the upload,
// then the account list, and otherwise the schema fields.
std::string PreflightNextCommand(std::string_view line, const std::string& platform,
                                 const std::string& publishType) {
  // A dynamic object without its query data: the line ends with the query.
  constexpr std::string_view kCopiedFrom = " must be copied from ";
  // Everything after the marker is returned unchanged: "music must be copied from vmer query
  // music" gives "vmer query music". Placeholders in that text stay for FillKnownArgs.
  if (const std::size_t at = line.find(kCopiedFrom); at != std::string_view::npos) {
    return std::string(line.substr(at + kCopiedFrom.size()));
  }
  if (HasAny(line, {"uploaded resource", "uploaded video field", "uploaded image", "external URL",
                    "512KB", "coverKey", "cover: expected object"})) {
    return std::string(core::next::kUpload);
  }
  if (Has(line, "missing platformAccountId")) {
    return core::next::FillCommand(core::next::kOnlineAccounts, {{"platform", platform}});
  }
  return core::next::FillCommand(core::next::kSchemaFields,
                                 {{"platform", platform}, {"type", publishType}});
}

// Only the first item depends on the arguments; the rest are fixed reminders for any platform and
// type.
std::vector<std::string> ValidationChecklist(const std::string& platform,
                                             const std::string& publishType) {
  return {"✓ 已执行 vmer schema fields " + platform + " " + publishType + "?",
          "✓ payload 顶层包含 publishArgs?",
          "✓ 业务字段在 publishArgs.accountForms[].contentPublishForm?",
          "✓ 资源已通过 vmer upload 上传并使用返回的完整对象?",
          "✓ 复杂对象（location/music等）已通过查询命令获取?"};
}

namespace {

std::string SchemaFieldsCommand(const std::string& platform, const std::string& publishType) {
  return core::next::FillCommand(core::next::kSchemaFields,
                                 {{"platform", platform}, {"type", publishType}});
}

core::Error ValidateSchemaFailed(const std::vector<std::string>& lines, const std::string& platform,
                                 const std::string& publishType) {
  // The raw lines and the suggestions are built from the same list, so equal positions belong
  // together.
  core::Json details = {{"checklist", ValidationChecklist(platform, publishType)},
                        {"errors", lines},
                        {"suggestions", AnalyzeValidationErrors(lines, platform, publishType)}};
  return core::Error::Usage("Schema validation failed", std::move(details))
      .WithHint("根据上方 suggestions 修正字段，或查看 checklist 确认流程是否正确。")
      .WithNextCommand(SchemaFieldsCommand(platform, publishType));
}

core::Error ValidatePublishArgsMissing(const std::string& platform,
                                       const std::string& publishType) {
  return core::Error::Usage("Standard publish payload is required",
                            core::Json::array({"platform=" + platform, "type=" + publishType,
                                               "missing publishArgs"}))
      .WithHint(
          "请使用标准请求体：顶层保留 action/publishType/platforms/publishArgs，"
          "实际业务字段放到 publishArgs.accountForms[].contentPublishForm。")
      .WithNextCommand(SchemaFieldsCommand(platform, publishType));
}

// Needs at least one line, since front() on an empty list is undefined. All lines go into the
// details, but the first alone decides the next command.
core::Error ValidatePreflightFailed(const std::vector<std::string>& lines,
                                    const std::string& platform, const std::string& publishType) {
  return core::Error::Usage("Publish preflight failed", core::Json(lines))
      .WithHint("请先完成资源上传，并确保 payload 中引用的是上传后的 key，而不是外部 URL。")
      .WithNextCommand(PreflightNextCommand(lines.front(), platform, publishType));
}

}  // namespace

const publish::CheckGuidance& ValidateGuidance() {
  // The builders are matched to the fields of CheckGuidance by position, so their order must
  // follow that type. Static storage keeps the returned reference valid after the call.
  static constexpr publish::CheckGuidance kGuidance{
      ValidateSchemaFailed, ValidatePublishArgsMissing, ValidatePreflightFailed};
  return kGuidance;
}

// Completes the next command of a failed status. Success, and errors whose command holds no "<",
// come back unchanged.
core::Status FillKnownArgs(core::Status status, const KnownArgs& known) {
  if (status.ok()) return status;
  core::Error err = std::move(status).error();
  if (err.nextCommand.find('<') == std::string::npos) return err;
  // Accepts a value only if it is a single word after trimming, since the command is one line of
  // text: " a.json " gives "a.json", while "my file.json", quotes or a backslash keep the
  // placeholder. The bytes are compared as unsigned char; as signed ones, those of a Chinese
  // platform name could be negative and count as blanks.
  auto word = [](std::string_view value, std::string_view placeholder) {
    const std::string trimmed = core::TrimSpace(value);
    const bool one =
        !trimmed.empty() && std::none_of(trimmed.begin(), trimmed.end(), [](unsigned char c) {
          return c <= ' ' || c == '"' || c == '\'' || c == '\\';
        });
    return one ? trimmed : std::string(placeholder);
  };
  const std::string type = word(known.type, "<type>");
  const std::string platform = word(known.platform, "<platform>");
  const std::string payload = word(known.payloadPath, "<payload.json>");
  // A client id given on the command line wins over the configured one.
  std::string clientId(known.clientId);
  // The configuration is read only for a line that names a client id; one
  // that cannot be read leaves the placeholder.
  if (core::TrimSpace(clientId).empty() &&
      err.nextCommand.find("<clientId>") != std::string::npos) {
    if (auto cfg = config::Load(); cfg.ok()) clientId = cfg->localClientId;
  }
  // The configured id passes the same one-word test as a typed one.
  const std::string client = word(clientId, "<clientId>");
  const std::string account = word(known.accountId, "<account_id>");
  // A value that was not accepted is its own placeholder here, so filling it in leaves that part
  // of the command as it was.
  err.nextCommand = core::next::FillCommand(err.nextCommand, {{"type", type},
                                                              {"platform", platform},
                                                              {"payload.json", payload},
                                                              {"clientId", client},
                                                              {"account_id", account}});
  return err;
}

// Gives an account only when the payload has exactly one form. Two forms yield an empty string,
// even for the same account, so a next command never singles out one of several; a missing or
// misshapen structure also yields empty instead of an error.
std::string SoleAccountID(const core::Json& payload) {
  const core::Json* args = core::Member(payload, "publishArgs");
  const core::Json* forms = args != nullptr ? core::Member(*args, "accountForms") : nullptr;
  if (forms == nullptr || !forms->is_array() || forms->size() != 1 || !(*forms)[0].is_object()) {
    return "";
  }
  return publish::StringField((*forms)[0], "platformAccountId");
}

}  // namespace vmer::cmd
