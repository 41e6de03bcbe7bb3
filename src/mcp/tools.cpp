/*
 * Turns the command tree into tools that a host can call, and turns a call's JSON arguments back
 * into a command line. BuildTools walks the tree, and MakeTool reads a command's use line, flags
 * and tool spec into a list of ToolArg entries. That one list serves both directions: the input
 * schema is written from it, and ToCommandLine later checks and places the arguments by it, so a
 * change to an entry changes both. Bad arguments come back as an error text in the variant.
 */
#include "mcp/tools.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cmath>

namespace vmer::mcp {
namespace {

using core::Json;
using core::OrderedJson;

// The tool description's line for a file argument that may be given inline:
// "\nPayload: pass payload (the JSON object) or payload_file (a path to it),
// exactly one."
std::string InlineLine(const std::string& name) {
  std::string title = name;
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z')
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
  return "\n" + title + ": pass " + name + " (the JSON object) or " + name +
         "_file (a path to it), exactly one.";
}

// "clientId" -> "client_id", "file-path" -> "file_path".
std::string SnakeCase(const std::string& word) {
  // A capital starts a new word unless it comes first or follows an underscore, so "account-Id"
  // gives "account_id", not "account__id". Runs of capitals are split letter by letter: "ID"
  // becomes "i_d". Bytes outside ASCII are copied as they are.
  std::string out;
  for (char c : word) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty() && out.back() != '_') out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == '-' || c == ' ' || c == '.') {
      out += '_';
    } else {
      out += c;
    }
  }
  return out;
}

// The property name of a positional argument in a use line ("<中文平台名|platform-key>",
// "<payload.json>", "[clientId]").
std::string PositionalName(const std::string& word) {
  // Tested before the ".json" ending, so a word that holds "platform" anywhere gets this name
  // whatever else it says.
  if (word.find("平台") != std::string::npos || word.find("platform") != std::string::npos) {
    return "platform";
  }
  // "<payload.json>" -> "payload_file", "<plan.json>" -> "plan_file".
  if (word.size() > 5 && word.ends_with(".json")) {
    return SnakeCase(word.substr(0, word.size() - 5)) + "_file";
  }
  return SnakeCase(word);
}

// The schema of one property. The flag is null for positional and payload arguments and is needed
// only to work out a default.
OrderedJson Property(const ToolArg& arg, const cli::Flag* flag) {
  OrderedJson p = OrderedJson::object();
  if (arg.kind == ToolArg::Kind::Payload) {
    p["type"] = "object";
    p["description"] = arg.description;
    return p;
  }
  p["type"] = cli::JsonTypeName(arg.type);
  if (arg.type == cli::FlagKind::StringList) p["items"] = {{"type", "string"}};
  // For the list of a repeated argument the choices limit each item, so the enum belongs under
  // "items", which the line above has just created.
  if (!arg.listOf.empty() && !arg.choices.empty()) {
    p["items"]["enum"] = arg.choices;
  } else if (!arg.choices.empty()) {
    p["enum"] = arg.choices;
  }
  // Zero means no limit, here and in Values.
  if (arg.maxItems > 0) p["maxItems"] = arg.maxItems;
  if (!arg.description.empty()) p["description"] = arg.description;
  // A switch that a call leaves unset turns on: its default is true.
  if (flag != nullptr && flag->kind == cli::FlagKind::Bool && arg.unsetFlag == "--" + flag->name) {
    p["default"] = true;
    return p;
  }
  // No default is shown for a property whose unset value differs from the
  // flag's, nor for a text flag taken as another type.
  if (flag == nullptr || !arg.unsetFlag.empty() || arg.type != flag->kind) return p;
  switch (flag->kind) {
    case cli::FlagKind::Bool: p["default"] = flag->defaultText == "true"; break;
    // The default text of an integer flag must start with a number, since std::stoll throws on
    // anything else.
    case cli::FlagKind::Int: p["default"] = std::stoll(flag->defaultText); break;
    case cli::FlagKind::String:
      if (!flag->defaultText.empty()) p["default"] = flag->defaultText;
      break;
    case cli::FlagKind::StringList: break;  // every list starts empty
  }
  return p;
}

// The flags a call may set: the command's own, without the parser's and
// hidden ones. The root's global flags change nothing and are left out.
std::vector<const cli::Flag*> OwnFlags(const cli::Command& cmd) {
  std::vector<const cli::Flag*> flags;
  for (const cli::FlagSet* set : {&cmd.Flags(), &cmd.PersistentFlags()}) {
    for (const auto& f : set->All()) {
      if (f->builtin || f->hidden) continue;
      // omitFlags is keyed by the flag's name on the command line, not by its property name.
      if (cmd.tool.omitFlags.contains(f->name)) continue;
      flags.push_back(f.get());
    }
  }
  return flags;
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The tool's name of a property; the command line's name unless renamed.
std::string PropertyName(const cli::ToolSpec& spec, const std::string& name) {
  auto it = spec.renamed.find(name);
  return it == spec.renamed.end() ? name : it->second;
}

// Texts are looked up by the property's final name, so a name has to go through PropertyName
// before it is passed here.
std::string InputDescription(const cli::ToolSpec& spec, const std::string& name,
                             const std::string& fallback) {
  auto it = spec.inputs.find(name);
  return it == spec.inputs.end() ? fallback : it->second;
}

// The command's names from the top down, without the root, which is the one command with no
// parent. The words become both the tool's name and the start of its command line.
std::vector<std::string> PathWords(const cli::Command& cmd) {
  std::vector<std::string> words;
  for (const cli::Command* c = &cmd; c->Parent() != nullptr; c = c->Parent()) {
    words.insert(words.begin(), c->Name());
  }
  return words;
}

// Fills tool.args in a fixed order: positional arguments as the use line has them, each followed
// by its list if it can repeat, then the inline payload, then the flags. ToCommandLine relies on
// this order to put positional words in their places.
Tool MakeTool(const cli::Command& cmd) {
  const cli::ToolSpec& spec = cmd.tool;
  Tool tool;
  tool.path = PathWords(cmd);
  tool.group = spec.group;
  // The path "publish", "init" gives the name "publish_init".
  for (const auto& w : tool.path) tool.name += (tool.name.empty() ? "" : "_") + SnakeCase(w);

  const std::vector<const cli::Flag*> flags = OwnFlags(cmd);
  auto flagNamed = [&](const std::string& name) {
    return std::any_of(flags.begin(), flags.end(),
                       [&](const cli::Flag* f) { return SnakeCase(f->name) == name; });
  };
  // Each push to tool.args needs a push here too, null when no flag stands behind the argument,
  // because the schema loop below reads both by the same index.
  std::vector<const cli::Flag*> argFlags;  // parallel to tool.args
  std::vector<std::string> words;
  // Splits the use line at spaces. For "get <id>", eight characters long, the words end at 3 and
  // 8, then at becomes 9 and the loop stops. Double spaces give an empty word, which is dropped.
  for (size_t at = 0; at <= cmd.use.size();) {
    size_t end = std::min(cmd.use.find(' ', at), cmd.use.size());
    if (end > at) words.push_back(cmd.use.substr(at, end - at));
    at = end + 1;
  }
  bool inlinePayload = false;
  // The first word is skipped. Of the rest, only a single word wholly inside one pair of brackets,
  // with something between them, counts as an argument.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() < 3 ||
        !((w.front() == '<' && w.back() == '>') || (w.front() == '[' && w.back() == ']'))) {
      continue;
    }
    std::string raw = w.substr(1, w.size() - 2);
    ToolArg arg;
    arg.kind = ToolArg::Kind::Positional;
    arg.name = PositionalName(raw);
    // An optional argument that a flag of the same name also sets is left
    // to the flag.
    if (flagNamed(arg.name)) continue;
    arg.required = w.front() == '<';
    // argChoices and repeatedArgs are keyed by the text between the brackets, not by the property
    // name.
    if (auto it = spec.argChoices.find(raw); it != spec.argChoices.end()) arg.choices = it->second;
    arg.payloadFile = spec.inlinePayload && raw.size() > 5 && raw.ends_with(".json");
    if (arg.payloadFile) {
      inlinePayload = true;
      // "payload_file" gives "payload". This is taken before the renaming below.
      tool.inlineName = arg.name.substr(0, arg.name.size() - 5);  // without "_file"
      // Kept with its brackets: ToCommandLine puts it where the path would stand when the object
      // itself is given.
      tool.inlinePlaceholder = w;
    }
    arg.name = PropertyName(spec, arg.name);
    // The spec can make an optional argument required, but cannot make a required one optional.
    arg.required = arg.required || Listed(spec.requiredInputs, arg.name);
    arg.description = InputDescription(
        spec, arg.name,
        arg.payloadFile
            ? "path of a " + tool.inlineName + " JSON file, instead of " + tool.inlineName
            : "");
    tool.args.push_back(arg);
    argFlags.push_back(nullptr);
    if (auto r = spec.repeatedArgs.find(raw); r != spec.repeatedArgs.end()) {
      // The copy keeps the kind and the choices of the single argument. listOf ties the two
      // together, so that ToCommandLine accepts either one but not both.
      ToolArg list = arg;
      list.name = r->second.property;
      list.type = cli::FlagKind::StringList;
      list.required = false;
      list.listOf = arg.name;
      list.maxItems = r->second.maxItems;
      list.description = InputDescription(spec, list.name, "");
      tool.args.push_back(list);
      argFlags.push_back(nullptr);
    }
  }
  if (inlinePayload) {
    ToolArg payload;
    payload.kind = ToolArg::Kind::Payload;
    payload.name = tool.inlineName;
    payload.description = InputDescription(
        spec, payload.name,
        tool.inlineName == "payload"
            ? "the payload object itself (publish_init returns a template of it), instead of "
              "payload_file"
            : "the " + tool.inlineName + " object itself, instead of " + tool.inlineName + "_file");
    tool.args.push_back(payload);
    argFlags.push_back(nullptr);
  }
  for (const cli::Flag* f : flags) {
    ToolArg arg;
    arg.kind = ToolArg::Kind::Flag;
    arg.name = PropertyName(spec, SnakeCase(f->name));
    arg.flag = f->name;
    // A text flag listed here is offered as an integer. Its type then differs from the flag's
    // kind, which is why Property shows no default for it.
    arg.type = Listed(spec.integerFlags, f->name) ? cli::FlagKind::Int : f->kind;
    arg.choices = f->choices;
    arg.required = Listed(spec.requiredInputs, arg.name);
    arg.description = InputDescription(spec, arg.name, f->usage);
    if (auto it = spec.whenUnset.find(f->name); it != spec.whenUnset.end()) {
      // A whole command-line word, dashes included, that ToCommandLine adds unchanged when the
      // call leaves the property out.
      arg.unsetFlag = it->second;
    }
    tool.args.push_back(arg);
    argFlags.push_back(f);
  }

  OrderedJson properties = OrderedJson::object();
  OrderedJson required = OrderedJson::array();
  for (size_t i = 0; i < tool.args.size(); ++i) {
    const ToolArg& a = tool.args[i];
    properties[a.name] = Property(a, argFlags[i]);
    // payload_file or payload: the choice is checked when called, so the
    // schema stays a plain object that every host accepts.
    if (a.required && !a.payloadFile) required.push_back(a.name);
  }
  OrderedJson schema = OrderedJson::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  // Matches ToCommandLine, which refuses a key that no argument has.
  schema["additionalProperties"] = false;

  using Effect = cli::ToolSpec::Effect;
  OrderedJson annotations = OrderedJson::object();
  // An effect other than Read or Delete leaves both of the first two hints false.
  annotations["readOnlyHint"] = spec.effect == Effect::Read;
  annotations["destructiveHint"] = spec.effect == Effect::Delete;
  annotations["idempotentHint"] = spec.idempotent;
  annotations["openWorldHint"] = spec.remote;

  tool.definition = OrderedJson::object();
  tool.definition["name"] = tool.name;
  tool.definition["title"] = spec.title.empty() ? cmd.shortDesc : spec.title;
  tool.definition["description"] = (spec.about.empty() ? cmd.shortDesc : spec.about) +
                                   (inlinePayload ? InlineLine(tool.inlineName) : "");
  tool.definition["inputSchema"] = std::move(schema);
  tool.definition["annotations"] = std::move(annotations);
  tool.taskSupport = spec.longRunning;
  tool.readOnly = spec.effect == Effect::Read;
  if (tool.taskSupport) tool.definition["execution"] = {{"taskSupport", "optional"}};
  return tool;
}

// Adds the command before its descendants. A command becomes a tool if it can run and names a
// group that was asked for; an empty list of groups asks for all. The children are visited even
// when the command itself is left out.
void Collect(const cli::Command& cmd, const std::vector<std::string>& groups,
             std::vector<Tool>& tools) {
  const std::string& group = cmd.tool.group;
  if (!group.empty() && cmd.Runnable() &&
      (groups.empty() || std::find(groups.begin(), groups.end(), group) != groups.end())) {
    tools.push_back(MakeTool(cmd));
  }
  std::vector<const cli::Command*> children;
  for (const auto& c : cmd.Children()) children.push_back(c.get());
  // Sorting by name makes the order of the tools independent of the order in which commands were
  // registered.
  std::sort(children.begin(), children.end(),
            [](const cli::Command* a, const cli::Command* b) { return a->Name() < b->Name(); });
  for (const cli::Command* c : children) Collect(*c, groups, tools);
}

// A value as an error message quotes it: its JSON text, shortened.
std::string Shown(const Json& value) {
  // A string is shown without JSON quoting. The replace handler keeps dump from throwing on
  // invalid UTF-8, so building an error message cannot itself fail that way.
  std::string text = value.is_string() ? value.get<std::string>()
                                       : value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (core::RuneCount(text) > 80) text = core::FirstRunes(text, 80) + "...";
  return core::Quote(text);
}

std::string Invalid(const Json& value, const std::string& name, const std::string& why) {
  return "invalid argument " + Shown(value) + " for " + core::Quote(name) + ": " + why;
}

// The value as command-line text; an error text when it does not fit the type.
std::variant<std::vector<std::string>, std::string> Values(const ToolArg& a, const Json& v) {
  // A boolean, integer or string gives exactly one text; a list gives one for each item, so
  // possibly none.
  switch (a.type) {
    case cli::FlagKind::Bool:
      if (!v.is_boolean()) return Invalid(v, a.name, "expected boolean");
      return std::vector<std::string>{v.get<bool>() ? "true" : "false"};
    case cli::FlagKind::Int: {
      if (!v.is_number()) return Invalid(v, a.name, "expected integer");
      double d = v.get<double>();
      // Whole numbers written as 5.0 pass and become "5", while 5.5 is refused. The limit is 2 to
      // the 53rd, beyond which a double cannot hold every integer; checking it first also keeps
      // the cast below in range.
      if (std::trunc(d) != d || std::fabs(d) > 9007199254740992.0) {
        return Invalid(v, a.name, "expected integer");
      }
      return std::vector<std::string>{std::to_string(static_cast<long long>(d))};
    }
    case cli::FlagKind::String:
      if (!v.is_string()) return Invalid(v, a.name, "expected string");
      if (!a.choices.empty() &&
          std::find(a.choices.begin(), a.choices.end(), v.get<std::string>()) == a.choices.end()) {
        std::string list;
        for (const auto& c : a.choices) list += (list.empty() ? "" : ", ") + c;
        return Invalid(v, a.name, "must be one of " + list);
      }
      return std::vector<std::string>{v.get<std::string>()};
    case cli::FlagKind::StringList: {
      if (!v.is_array()) return Invalid(v, a.name, "expected array of strings");
      if (a.maxItems > 0 && v.size() > a.maxItems) {
        return Invalid(v, a.name, "at most " + std::to_string(a.maxItems) + " items");
      }
      std::vector<std::string> out;
      for (const auto& item : v) {
        if (!item.is_string()) return Invalid(v, a.name, "expected array of strings");
        if (!a.listOf.empty() && !a.choices.empty() &&
            std::find(a.choices.begin(), a.choices.end(), item.get<std::string>()) ==
                a.choices.end()) {
          // Quotes the one item that does not fit, where the other list errors quote the whole
          // array.
          return Invalid(item, a.name, "not one of its values");
        }
        out.push_back(item.get<std::string>());
      }
      return out;
    }
  }
  return Invalid(v, a.name, "unsupported type");
}

}  // namespace

const std::vector<std::string>& ToolGroups() {
  // BuildTools does not check its groups against this list; a name that no command uses simply
  // yields no tools.
  static const std::vector<std::string> groups = {"publish", "query", "media", "admin", "check"};
  return groups;
}

std::vector<Tool> BuildTools(const cli::Command& root, const std::vector<std::string>& groups) {
  std::vector<Tool> tools;
  Collect(root, groups, tools);
  return tools;
}

// Checks all keys first, then goes through tool.args and returns the first error found. Flags go
// straight into line.args, while positional words are held back until the end. With the path
// "query music", account_id "7" and a flag query "x", the words are: query music --query=x -- 7.
std::variant<CallLine, std::string> ToCommandLine(const Tool& tool, const Json& arguments) {
  for (const auto& item : arguments.items()) {
    const std::string& key = item.key();
    bool known = std::any_of(tool.args.begin(), tool.args.end(),
                             [&](const ToolArg& a) { return a.name == key; });
    if (!known) return "unknown argument " + core::Quote(key);
  }
  CallLine line;
  line.args = tool.path;
  std::vector<std::string> positional;
  // Null both when the tool takes no inline object and when the call gives none.
  const Json* payload =
      tool.inlineName.empty() ? nullptr : core::Member(arguments, tool.inlineName);
  const std::string fileName = tool.inlineName + "_file";
  for (const ToolArg& a : tool.args) {
    const Json* v = core::Member(arguments, a.name);
    switch (a.kind) {
      case ToolArg::Kind::Payload:
        // Only the type is checked here. The object was already placed by the file argument, which
        // comes earlier in tool.args; on an error the half-built line is dropped.
        if (v != nullptr && !v->is_object()) return Invalid(*v, a.name, "expected object");
        break;
      case ToolArg::Kind::Positional: {
        if (a.payloadFile) {
          if (v != nullptr && payload != nullptr) {
            return "arguments " + core::Quote(tool.inlineName) + " and " + core::Quote(fileName) +
                   " cannot be used together";
          }
          // The object travels in line.payload, and the placeholder holds its place among the
          // positional words so that later ones do not shift.
          if (v == nullptr && payload != nullptr) {
            line.payload = *payload;
            positional.push_back(tool.inlinePlaceholder);
            break;
          }
          // One of the two must be given, whatever a.required says. With only a path, the code
          // goes on as for an ordinary argument.
          if (v == nullptr) {
            return "required argument " + core::Quote(fileName) + " or " +
                   core::Quote(tool.inlineName) + " not set";
          }
        }
        // A list of the argument's values stands for it.
        const ToolArg* list = nullptr;
        for (const ToolArg& other : tool.args) {
          if (other.listOf == a.name && core::Member(arguments, other.name) != nullptr) {
            list = &other;
          }
        }
        if (list != nullptr && v != nullptr) {
          return "arguments " + core::Quote(a.name) + " and " + core::Quote(list->name) +
                 " cannot be used together";
        }
        if (v == nullptr) {
          // A list given in its place meets the requirement. Its words are added on its own turn,
          // which comes right after this one, so they land in the same position.
          if (a.required && list == nullptr) {
            return "required argument " + core::Quote(a.name) + " not set";
          }
          break;
        }
        auto values = Values(a, *v);
        if (auto* err = std::get_if<std::string>(&values)) return *err;
        auto& texts = std::get<std::vector<std::string>>(values);
        if (a.listOf.empty()) {
          positional.push_back(texts.front());
        } else {
          positional.insert(positional.end(), texts.begin(), texts.end());
        }
        break;
      }
      case ToolArg::Kind::Flag: {
        if (v == nullptr) {
          if (a.required) return "required argument " + core::Quote(a.name) + " not set";
          if (!a.unsetFlag.empty()) line.args.push_back(a.unsetFlag);
          break;
        }
        auto values = Values(a, *v);
        if (auto* err = std::get_if<std::string>(&values)) return *err;
        for (const auto& text : std::get<std::vector<std::string>>(values)) {
          // Name and value form one word, so a value with spaces or a leading dash stays with its
          // flag. A list repeats the flag: "a" and "b" give --tag=a --tag=b. The flag's own name
          // is used because the property may be renamed.
          line.args.push_back("--" + a.flag + "=" + text);
        }
        break;
      }
    }
  }
  if (!positional.empty()) {
    // By the usual convention "--" ends the flags, so a positional value that begins with a dash
    // is not read as one.
    line.args.push_back("--");
    line.args.insert(line.args.end(), positional.begin(), positional.end());
  }
  return line;
}

}  // namespace vmer::mcp
