/*
 * Lists and loads platform schema files and checks payloads against them using a limited set of
 * JSON Schema keywords. ValidatePayload first picks the parts of the payload to check, unwrapping
 * publishArgs and sometimes copying article text into account forms, then runs a new Checker over
 * each part. The checkers append to one message list, in target order. They hold pointers into the
 * schema and the payload, so neither may change during a run. Violations come back as data in the
 * result, while a schema that cannot be read or parsed comes back as an error.
 */
#include "schema/validator.hpp"

#include "platform/platform.hpp"
#include "platform/publish_type.hpp"
#include "schema/catalog.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>

namespace vmer::schema {
namespace {

using core::Member;

// One part of the payload to check. The value is borrowed from the payload, which must outlive it;
// the prefix is put before the path in each message and is empty when no account or platform form
// was found.
struct ValidationTarget {
  const core::Json* value;
  std::string prefix;
};

// Members the command-line tool adds or fills in itself; never unexpected.
bool IsCLICommonOptionalField(std::string_view name) {
  static constexpr std::string_view kFields[] = {
      "fps",
      "cover",
      "video",
      "images",
      "content",
      "mediaId",
      "clientId",
      "coverKey",
      "isAppContent",
      "platformName",
      "scheduledTime",
      "publishChannel",
      "publishContentId",
  };
  for (auto f : kFields) {
    if (f == name) return true;
  }
  return false;
}

// Resource metadata filled in from the media files; never reported missing.
bool IsOptionalResourceMetadata(std::string_view name) {
  return name == "size" || name == "width" || name == "height";
}

bool IsInteger(const core::Json& value) {
  if (value.is_number_integer()) return true;
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  }
  if (!value.is_number_float()) return false;
  // A float with no fractional part counts as an integer: 3.0 passes and 3.5 does not. The upper
  // bound is exclusive because 2^63 itself does not fit in a signed 64-bit integer.
  double d = value.get<double>();
  // Equal to its own conversion to a signed 64-bit whole number.
  return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d;
}

// Whether value is of the named type; names outside the six known ones
// accept everything.
bool MatchesType(std::string_view type, const core::Json& value) {
  if (type == "string") return value.is_string();
  if (type == "number") return value.is_number();
  if (type == "integer") return IsInteger(value);
  if (type == "boolean") return value.is_boolean();
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  return true;
}

// Checks one target against the schema. Walks with an explicit stack so
// that deeply nested schemas and payloads cannot exhaust the call stack.
// The path label of the node being checked lives in one buffer: a node's
// label is label_[0, trimmed) followed by (full - trimmed) slashes, and its
// children only ever change the buffer beyond `trimmed`.
class Checker {
 public:
  // Keeps references to both arguments, so they must outlive the checker.
  Checker(const std::string& prefix, std::vector<std::string>& out) : prefix_(prefix), out_(out) {}

  // Each turn of the loop handles one member or element of the top frame, so a child's whole
  // subtree is reported before its next sibling. The root label "/" has trimmed 0 and full 1, so a
  // member "a" becomes "/a" and its member "b" becomes "/a/b", with no doubled slash.
  void Run(const core::Json& schema, const core::Json& value) {
    label_ = "/";
    Enter(schema, value);
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      // Deeper nodes have overwritten the buffer since this frame last ran; without this, an
      // unexpected field would be reported under the wrong path.
      Restore(f);
      if (f.object) {
        if (f.member == f.object->end()) {
          stack_.pop_back();
          continue;
        }
        const auto& [name, member] = *f.member;
        // The cursor moves on before Enter, which may reallocate the stack and invalidate f. The
        // name and member references point into the payload, so they stay valid.
        ++f.member;
        const core::Json* sub = nullptr;
        // Tracked apart from sub: a property whose schema is not an object, such as true, is known
        // and so not unexpected, but its value is not checked.
        bool known = false;
        if (f.properties) {
          auto it = f.properties->find(name);
          if (it != f.properties->end()) {
            known = true;
            if (it->is_object()) sub = &*it;
          }
        }
        if (known) {
          if (sub) {
            ChildLabel(f.trimmed, name);
            Enter(*sub, member);  // may grow the stack: f is stale from here on
          }
        } else if (f.closed && !IsCLICommonOptionalField(name)) {
          Add(": unexpected field \"" + name + "\" (not in schema)");
        }
      } else {
        if (f.index == f.array->size()) {
          stack_.pop_back();
          continue;
        }
        // Index and pointers are taken out of the frame first, because Enter may push a new frame
        // and move this one.
        size_t index = f.index++;
        const core::Json* items = f.items;
        const core::Json& element = (*f.array)[index];
        ChildLabel(f.trimmed, std::to_string(index));
        Enter(*items, element);
      }
    }
  }

 private:
  // One container whose children are still being visited. Either object or array is set, not both,
  // and Run tells the two kinds apart by testing object.
  struct Frame {
    size_t trimmed = 0;
    size_t full = 0;
    // Object members still to visit.
    const core::Json::object_t* object = nullptr;
    core::Json::object_t::const_iterator member{};
    const core::Json* properties = nullptr;
    bool closed = false;  // additionalProperties is false
    // Array elements still to visit.
    const core::Json::array_t* array = nullptr;
    size_t index = 0;
    const core::Json* items = nullptr;
  };

  // Uses the current label, so it must be called while the label still names the node at fault. A
  // full message reads like "accountForms[0].contentPublishForm: /title: expected string".
  void Add(const std::string& text) { out_.push_back(prefix_ + label_ + text); }

  void Restore(const Frame& f) {
    label_.resize(f.trimmed);
    label_.append(f.full - f.trimmed, '/');
  }

  // Sets the label to the child's: the parent's without trailing slashes,
  // a slash and the name.
  void ChildLabel(size_t parentTrimmed, const std::string& name) {
    label_.resize(parentTrimmed);
    label_ += '/';
    label_ += name;
  }

  // Checks the node under the current label; pushes a frame when its
  // members or elements are to be visited.
  void Enter(const core::Json& schema, const core::Json& value) {
    size_t full = label_.size();
    size_t trimmed = full;
    while (trimmed > 0 && label_[trimmed - 1] == '/') --trimmed;

    // A schema that is not an object puts no limits on the value.
    if (!schema.is_object()) return;
    // Only a type given as a single string is checked; a list of types is passed over. A mismatch
    // ends the check of this node, so a value of the wrong kind does not also produce messages
    // about its members or length.
    if (const auto* type = Member(schema, "type"); type && type->is_string()) {
      const auto& name = type->get_ref<const std::string&>();
      if (!MatchesType(name, value)) {
        Add(": expected " + name);
        return;
      }
    }
    // Values are compared by their text form. A const or enum violation does not stop the check,
    // so the same node can add further messages below.
    if (const auto* c = Member(schema, "const")) {
      std::string want = core::TextForm(*c);
      if (core::TextForm(value) != want) Add(": must equal " + want);
    }
    if (const auto* e = Member(schema, "enum"); e && e->is_array()) {
      std::string text = core::TextForm(value);
      bool found = false;
      for (const auto& option : *e) {
        if (core::TextForm(option) == text) {
          found = true;
          break;
        }
      }
      if (!found) Add(": must be one of " + core::TextForm(*e));
    }

    // The remaining keywords are chosen by the kind of the value, not by the schema's declared
    // type, so they also apply when the schema names no type.
    if (value.is_object()) {
      EnterObject(schema, value, trimmed, full);
    } else if (value.is_array()) {
      EnterArray(schema, value, trimmed, full);
    } else if (value.is_string()) {
      CheckString(schema, value.get_ref<const std::string&>());
    }
  }

  void EnterObject(const core::Json& schema, const core::Json& value, size_t trimmed, size_t full) {
    if (const auto* required = Member(schema, "required"); required && required->is_array()) {
      // Runs before the early return for empty objects, so {} still reports each missing field.
      for (const auto& el : *required) {
        std::string name = core::TextForm(el);
        if (IsOptionalResourceMetadata(name)) continue;
        if (!value.contains(name)) Add(": missing required field \"" + name + "\"");
      }
    }
    const auto& members = value.get_ref<const core::Json::object_t&>();
    if (members.empty()) return;
    Frame f;
    f.trimmed = trimmed;
    f.full = full;
    f.object = &members;
    f.member = members.begin();
    if (const auto* props = Member(schema, "properties"); props && props->is_object()) {
      f.properties = props;
    }
    // Only a literal false closes the object. When the keyword is absent or holds a schema,
    // undeclared members are accepted and not visited.
    if (const auto* extra = Member(schema, "additionalProperties"); extra && extra->is_boolean()) {
      f.closed = !extra->get<bool>();
    }
    stack_.push_back(f);
  }

  void EnterArray(const core::Json& schema, const core::Json& value, size_t trimmed, size_t full) {
    // Signed, so that a comparison with a negative limit behaves as expected.
    auto count = static_cast<std::int64_t>(value.size());
    if (const auto* min = Member(schema, "minItems"); min && min->is_number()) {
      std::int64_t limit = WholeNumber(*min);
      if (count < limit) Add(": must have at least " + std::to_string(limit) + " items");
    }
    if (const auto* max = Member(schema, "maxItems"); max && max->is_number()) {
      std::int64_t limit = WholeNumber(*max);
      if (count > limit) Add(": must have at most " + std::to_string(limit) + " items");
    }
    const auto* items = Member(schema, "items");
    // The count limits above come first, so an empty array can still fail minItems. Without a
    // single object schema for the items, the elements are not visited.
    if (!items || !items->is_object() || value.empty()) return;
    Frame f;
    f.trimmed = trimmed;
    f.full = full;
    f.array = &value.get_ref<const core::Json::array_t&>();
    f.items = items;
    stack_.push_back(f);
  }

  void CheckString(const core::Json& schema, const std::string& text) {
    auto count = static_cast<std::int64_t>(core::RuneCount(text));
    // Both limits are inclusive: with minLength 2, a count of 1 is reported and a count of 2
    // passes.
    if (const auto* min = Member(schema, "minLength"); min && min->is_number()) {
      std::int64_t limit = WholeNumber(*min);
      if (count < limit) {
        Add(": must NOT have fewer than " + std::to_string(limit) + " characters");
      }
    }
    if (const auto* max = Member(schema, "maxLength"); max && max->is_number()) {
      std::int64_t limit = WholeNumber(*max);
      if (count > limit) {
        Add(": must NOT have more than " + std::to_string(limit) + " characters");
      }
    }
  }

  const std::string& prefix_;
  std::vector<std::string>& out_;
  std::string label_;
  std::vector<Frame> stack_;
};

// Copies the article text into every account form that lacks its own, for
// articles to platforms other than the WeChat official account.
void NormalizeValidationPayload(std::string_view platform, std::string_view publishType,
                                core::Json& publishArgs) {
  // This step writes to the caller's payload. It must run before the targets are checked, because
  // a schema that requires "content" would otherwise report it missing from forms that rely on the
  // common text.
  if (platform::ParsePublishType(publishType) != platform::PublishType::kArticle ||
      platform::CanonicalKey(platform) == platform::kWeixinAccountKey) {
    return;
  }
  const auto* content = Member(publishArgs, "content");
  if (!content || !content->is_string()) return;
  // Blank text is not copied, so a required body that is only whitespace still shows up as
  // missing.
  if (core::TrimSpace(content->get_ref<const std::string&>()).empty()) return;
  auto* forms = Member(publishArgs, "accountForms");
  if (!forms || !forms->is_array() || forms->empty()) return;
  std::string text = content->get<std::string>();
  for (auto& form : *forms) {
    auto* inner = Member(form, "contentPublishForm");
    // A form with its own "content" key keeps it, whatever the value. Forms without a
    // contentPublishForm object are left alone.
    if (!inner || !inner->is_object() || inner->contains("content")) continue;
    (*inner)["content"] = text;
  }
}

// The official-account article form, looked up by Chinese name first.
const core::Json* WeixinAccountArticlePlatformForm(const core::Json& publishArgs) {
  const auto* forms = Member(publishArgs, "platformForms");
  if (!forms || !forms->is_object()) return nullptr;
  for (std::string_view key : {platform::kWeixinAccountName, platform::kWeixinAccountKey}) {
    const auto* form = Member(*forms, key);
    if (form && form->is_object()) return form;
  }
  return nullptr;
}

std::vector<ValidationTarget> ValidationTargets(std::string_view platform,
                                                std::string_view publishType, core::Json& payload) {
  core::Json* object = &payload;
  // Envelopes may nest: each publishArgs object is unwrapped in turn.
  while (auto* publishArgs = Member(*object, "publishArgs")) {
    if (!publishArgs->is_object()) break;
    NormalizeValidationPayload(platform, publishType, *publishArgs);
    // A platform form found here becomes the only target and account forms are not checked. The
    // prefix uses the Chinese name even when the form was stored under the other key.
    if (const auto* form = WeixinAccountArticlePlatformForm(*publishArgs)) {
      return {ValidationTarget{
          form, "publishArgs.platformForms." + std::string(platform::kWeixinAccountName) + ": "}};
    }
    object = publishArgs;
  }

  std::vector<ValidationTarget> targets;
  if (const auto* forms = Member(*object, "accountForms"); forms && forms->is_array()) {
    for (size_t i = 0; i < forms->size(); ++i) {
      const auto* inner = Member((*forms)[i], "contentPublishForm");
      // Skipped forms still use up their index, so the number in a message matches the position in
      // the payload.
      if (!inner) continue;
      targets.push_back({inner, "accountForms[" + std::to_string(i) + "].contentPublishForm: "});
    }
  }
  // With no account form to check, the innermost object reached is treated as the business form
  // itself, so a payload of bare fields can be checked too.
  if (targets.empty()) targets.push_back({object, ""});
  return targets;
}

}  // namespace

std::vector<std::string> ValidatePayload(const core::Json& schema, std::string_view platform,
                                         std::string_view publishType, core::Json& payload) {
  std::vector<std::string> messages;
  // The whole target list, including any copying into the payload, is finished before the first
  // checker starts, so the borrowed pointers stay valid.
  for (const auto& target : ValidationTargets(platform, publishType, payload)) {
    Checker(target.prefix, messages).Run(schema, *target.value);
  }
  return messages;
}

core::Result<std::vector<Entry>> Validator::List() const {
  constexpr std::string_view kSuffix = ".schema.json";
  std::vector<Entry> entries;
  std::error_code ec;
  // A missing or unreadable folder lists nothing.
  std::filesystem::directory_iterator it(std::filesystem::path(schemaDir) / "platforms", ec);
  // An error while advancing ends the loop quietly, and the entries gathered so far are returned.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(kSuffix)) continue;
    std::string_view stem(name.data(), name.size() - kSuffix.size());
    // A platform schema needs a dot inside its stem: "a.video.schema.json" has the stem "a.video"
    // and is listed, while "common.schema.json" has the stem "common" and is skipped.
    if (stem.find('.') == std::string_view::npos) continue;
    entries.push_back(BuildEntry(name));
  }
  // Directory iteration has no defined order, so sorting is what makes the listing repeatable.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.type != b.type) return a.type < b.type;
    return a.platform < b.platform;
  });
  return entries;
}

core::Result<schema::Catalog> Validator::Catalog() const {
  auto entries = List();
  if (!entries.ok()) return std::move(entries).error();
  return schema::Catalog{schemaDir, RootSchemaEntries(), std::move(entries).value()};
}

core::Result<Document> Validator::Schema(std::string_view platform,
                                         std::string_view publishType) const {
  auto file = ReadSchema(schemaDir, platform, publishType);
  if (!file.ok()) return std::move(file).error();
  auto parsed = ParseSchemaDocument(file->content);
  if (!parsed.ok()) return std::move(parsed).error();
  // The entry is built from the name of the file that was found, not from the arguments, so
  // different names for one platform give the same entry when they lead to the same file.
  std::string name = std::filesystem::path(file->path).filename().string();
  return BuildDocument(BuildEntry(name), *parsed);
}

core::Result<std::map<std::string, PropertyView>> Validator::Fields(
    std::string_view platform, std::string_view publishType) const {
  auto doc = Schema(platform, publishType);
  if (!doc.ok()) return std::move(doc).error();
  return std::move(doc->properties);
}

core::Result<ValidationResult> Validator::ValidateStrict(std::string_view platform,
                                                         std::string_view publishType,
                                                         core::Json& payload) const {
  // Works on the parsed schema itself rather than on the Document view, because the checker reads
  // the raw keywords.
  auto file = ReadSchema(schemaDir, platform, publishType);
  if (!file.ok()) return std::move(file).error();
  auto schema = ParseSchemaDocument(file->content);
  if (!schema.ok()) return std::move(schema).error();
  ValidationResult result;
  result.errors = ValidatePayload(*schema, platform, publishType, payload);
  result.valid = result.errors.empty();
  return result;
}

Validator NewValidator(std::string schemaDir) { return Validator{std::move(schemaDir)}; }

}  // namespace vmer::schema
