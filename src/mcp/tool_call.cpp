#include "mcp/tool_call.hpp"

#include "core/next_command.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>

namespace vmer::mcp {
namespace {

using core::Json;
using core::OrderedJson;

constexpr std::string_view kProgram = "vmer ";

// The words of a command line; a part in square brackets is optional and
// left out, however many words it holds.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  int optional = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    std::string w = line.substr(at, end - at);
    at = end + 1;
    if (w.empty()) continue;
    if (w.front() == '[') ++optional;
    const bool closes = w.back() == ']';
    if (optional == 0) words.push_back(w);
    if (closes && optional > 0) --optional;
  }
  return words;
}

bool IsPlaceholder(const std::string& w) {
  return w.size() > 2 && w.front() == '<' && w.back() == '>';
}

const cli::Command* Child(const cli::Command& cmd, const std::string& word) {
  for (const auto& c : cmd.Children()) {
    if (c->Name() == word || c->HasAlias(word)) return c.get();
  }
  return nullptr;
}

std::vector<std::string> PathOf(const cli::Command& cmd) {
  std::vector<std::string> path;
  for (const cli::Command* c = &cmd; c->Parent() != nullptr; c = c->Parent()) {
    path.insert(path.begin(), c->Name());
  }
  return path;
}

const Tool* ToolAt(const std::vector<Tool>& tools, const std::vector<std::string>& path) {
  for (const auto& t : tools) {
    if (t.path == path) return &t;
  }
  return nullptr;
}

// The tool that runs the command: its own, or the one tool of a lookup that
// is offered once under two names ("accounts" and "accounts list", "query
// records" and "query records list").
const Tool* ToolFor(const std::vector<Tool>& tools, const cli::Command& cmd) {
  if (const Tool* t = ToolAt(tools, PathOf(cmd))) return t;
  if (const cli::Command* list = Child(cmd, "list")) {
    if (const Tool* t = ToolAt(tools, PathOf(*list))) return t;
  }
  if (cmd.Name() == "list" && cmd.Parent() != nullptr) return ToolAt(tools, PathOf(*cmd.Parent()));
  return nullptr;
}

// A value as the property's type wants it; a placeholder stays text.
std::optional<Json> Typed(const ToolArg& arg, const std::string& text) {
  if (IsPlaceholder(text)) return Json(text);
  switch (arg.type) {
    case cli::FlagKind::Bool:
      if (text == "true") return Json(true);
      if (text == "false") return Json(false);
      return std::nullopt;
    case cli::FlagKind::Int: {
      long long n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
      return Json(n);
    }
    case cli::FlagKind::StringList: return Json::array({text});
    case cli::FlagKind::String: return Json(text);
  }
  return std::nullopt;
}

OrderedJson ForPerson(const std::string& line) {
  OrderedJson step = OrderedJson::object();
  step["forPerson"] = true;
  step["commandLine"] = line;
  return step;
}

// The "vmer ..." command lines quoted in a text: each runs to the end of
// the text or to the first quote or full-width punctuation after it.
std::vector<std::string> QuotedLines(const std::string& text) {
  static const std::vector<std::string> stops = {"\"", "“", "”", "`", "。", "，", "；", "）", "、"};
  std::vector<std::string> lines;
  for (std::size_t at = text.find(kProgram); at != std::string::npos;
       at = text.find(kProgram, at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '-')) {
      continue;
    }
    std::size_t end = text.size();
    for (const auto& s : stops) end = std::min(end, text.find(s, at));
    lines.push_back(core::TrimSpace(text.substr(at, end - at)));
  }
  return lines;
}

// Answers whose next step a host cannot take from their paths: prepare
// names the documents to read, schema catalog the files of the schemas.
struct ActionStep {
  std::string_view action;
  std::string_view line;  // <platform> and <type> are filled from the data
};
constexpr ActionStep kActionSteps[] = {
    {"prepare", "vmer guide <platform> <type>"},
    {"schema.catalog", "vmer schema fields <platform> <type>"},
};

// Answers whose next steps are prose for a person at a shell: a host is
// given these calls in their place.
struct ActionCalls {
  std::string_view action;
  std::initializer_list<std::string_view> lines;  // <platform> and <type> as above
};
constexpr std::string_view kUploadStep = "vmer upload <file_path_or_url>";
const ActionCalls kActionCalls[] = {
    {"publish.init", {kUploadStep, "vmer validate <platform> <type> <payload.json>"}},
};

// Keys of answers that name files of the server's own machine, which a
// host cannot open, by action.
struct LocalPaths {
  std::string_view action;
  std::string_view dataKey;   // a path in the data
  std::string_view itemsKey;  // a list in the data whose items name files
  std::initializer_list<std::string_view> itemKeys;
};
const LocalPaths kLocalPaths[] = {
    {"schema.list", "schemaDir", "items", {"file", "rootSchema"}},
};

void DropLocalPaths(OrderedJson& data, const std::string& action) {
  for (const LocalPaths& p : kLocalPaths) {
    if (action != p.action) continue;
    data.erase(std::string(p.dataKey));
    auto items = data.find(std::string(p.itemsKey));
    if (items == data.end() || !items->is_array()) continue;
    for (auto& item : *items) {
      if (!item.is_object()) continue;
      for (std::string_view key : p.itemKeys) item.erase(std::string(key));
    }
  }
}

std::string DataText(const OrderedJson& data, const char* key, const char* placeholder) {
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : placeholder;
}

}  // namespace

std::optional<OrderedJson> ToToolCall(const std::vector<Tool>& tools, const cli::Command& root,
                                      const std::string& line) {
  std::vector<std::string> words = Words(core::TrimSpace(line));
  if (words.empty() || words.front() != "vmer") return std::nullopt;
  const cli::Command* cmd = &root;
  std::size_t at = 1;
  while (at < words.size()) {
    const cli::Command* next = Child(*cmd, words[at]);
    if (next == nullptr) break;
    cmd = next;
    ++at;
  }
  if (cmd == &root) return std::nullopt;
  const Tool* tool = ToolFor(tools, *cmd);
  if (tool == nullptr) return ForPerson(core::TrimSpace(line));

  OrderedJson arguments = OrderedJson::object();
  std::vector<const ToolArg*> positional;
  for (const auto& a : tool->args) {
    if (a.kind == ToolArg::Kind::Positional) positional.push_back(&a);
  }
  std::size_t nextPositional = 0;
  for (; at < words.size(); ++at) {
    const std::string& w = words[at];
    if (w.size() > 2 && w.starts_with("--")) {
      std::string name = w.substr(2);
      std::optional<std::string> value;
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      auto arg = std::find_if(tool->args.begin(), tool->args.end(), [&](const ToolArg& a) {
        return a.kind == ToolArg::Kind::Flag && a.flag == name;
      });
      if (arg == tool->args.end()) {
        // A global flag changes nothing for a tool; a flag the tool leaves
        // out (a second name of a value) is given by the one it offers.
        const cli::Flag* flag = cmd->FindFlag(name);
        if (flag == nullptr) return std::nullopt;
        if (!value && !flag->NoValueNeeded()) ++at;
        auto omitted = cmd->tool.omitFlags.find(name);
        if (omitted == cmd->tool.omitFlags.end()) {
          if (cmd->Flags().Lookup(name) != nullptr) return std::nullopt;
          continue;  // inherited from the root: --json, --debug
        }
        // The omitted flag gives the value of another property (upload
        // --file its source, query --keyword its query): set that one.
        const std::string& property = omitted->second;
        if (nextPositional < positional.size() && positional[nextPositional]->name == property) {
          ++nextPositional;
        } else if (std::none_of(tool->args.begin(), tool->args.end(),
                                [&](const ToolArg& a) { return a.name == property; })) {
          return std::nullopt;
        }
        arguments[property] = value ? *value : (at < words.size() ? words[at] : "");
        continue;
      }
      if (!value) {
        if (arg->type == cli::FlagKind::Bool) {
          value = "true";
        } else if (++at < words.size()) {
          value = words[at];
        } else {
          return std::nullopt;
        }
      }
      auto typed = Typed(*arg, *value);
      if (!typed) return std::nullopt;
      if (arg->type == cli::FlagKind::StringList && arguments.contains(arg->name)) {
        arguments[arg->name].push_back(OrderedJson((*typed)[0]));
      } else {
        arguments[arg->name] = OrderedJson(*typed);
      }
      continue;
    }
    if (nextPositional >= positional.size()) return std::nullopt;
    // A repeated argument: every word from here on is one more of its list.
    if (!positional[nextPositional]->listOf.empty()) {
      const ToolArg& list = *positional[nextPositional];
      if (!arguments.contains(list.name)) arguments[list.name] = OrderedJson::array();
      arguments[list.name].push_back(w);
      continue;
    }
    const ToolArg& arg = *positional[nextPositional++];
    // A host without files gives the payload itself.
    if (arg.payloadFile && IsPlaceholder(w)) {
      arguments["payload"] = w;
      continue;
    }
    auto typed = Typed(arg, w);
    if (!typed) return std::nullopt;
    arguments[arg.name] = OrderedJson(*typed);
  }
  // Two or more values of a repeated argument are given as its list alone.
  for (const auto& a : tool->args) {
    auto list = arguments.find(a.name);
    if (a.listOf.empty() || list == arguments.end()) continue;
    if (auto one = arguments.find(a.listOf); one != arguments.end()) {
      list->insert(list->begin(), *one);
      arguments.erase(a.listOf);
    }
  }
  // An argument still holding a placeholder is for the caller to fill in:
  // the call names each with what goes there.
  OrderedJson placeholders = OrderedJson::object();
  for (const auto& a : tool->args) {
    auto v = arguments.find(a.name);
    if (v == arguments.end()) continue;
    const bool open = (v->is_string() && IsPlaceholder(v->get<std::string>())) ||
                      (v->is_array() && std::any_of(v->begin(), v->end(), [](const auto& item) {
                         return item.is_string() && IsPlaceholder(item.template get<std::string>());
                       }));
    if (open) placeholders[a.name] = a.description;
  }
  OrderedJson call = OrderedJson::object();
  call["name"] = tool->name;
  call["arguments"] = std::move(arguments);
  if (!placeholders.empty()) call["placeholders"] = std::move(placeholders);
  return call;
}

void AddToolCalls(OrderedJson& envelope, const std::vector<Tool>& tools, const cli::Command& root) {
  if (!envelope.is_object()) return;
  auto call = [&](const OrderedJson& text) -> OrderedJson {
    if (!text.is_string()) return nullptr;
    auto c = ToToolCall(tools, root, text.get<std::string>());
    return c ? *c : OrderedJson(nullptr);
  };
  auto quoted = [&](const OrderedJson& text) {
    OrderedJson calls = OrderedJson::array();
    if (!text.is_string()) return calls;
    for (const auto& line : QuotedLines(text.get<std::string>())) {
      if (auto c = ToToolCall(tools, root, line)) calls.push_back(*c);
    }
    return calls;
  };
  if (auto e = envelope.find("error"); e != envelope.end() && e->is_object()) {
    if (auto n = e->find("nextCommand"); n != e->end()) {
      if (OrderedJson c = call(*n); !c.is_null()) (*e)["nextTool"] = std::move(c);
    }
    if (auto h = e->find("hint"); h != e->end()) {
      if (OrderedJson calls = quoted(*h); !calls.empty()) (*e)["hintTools"] = std::move(calls);
    }
  }
  // The skill notice names the installer's command: a step for the person.
  if (auto n = envelope.find("_notice"); n != envelope.end() && n->is_object()) {
    if (auto s = n->find("skills"); s != n->end() && s->is_object()) {
      if (auto c = s->find("command"); c != s->end()) {
        if (OrderedJson step = call(*c); !step.is_null()) (*s)["commandTool"] = std::move(step);
      }
    }
  }
  auto d = envelope.find("data");
  if (d == envelope.end() || !d->is_object()) return;
  std::string action;
  if (auto a = envelope.find("action"); a != envelope.end() && a->is_string()) {
    action = a->get<std::string>();
  }
  auto filled = [&](std::string_view line) {
    return core::next::FillCommand(line, {{"platform", DataText(*d, "platform", "<platform>")},
                                          {"type", DataText(*d, "type", "<type>")}});
  };
  for (const ActionStep& step : kActionSteps) {
    if (action != step.action) continue;
    if (auto c = ToToolCall(tools, root, filled(step.line))) (*d)["nextTool"] = *c;
  }
  DropLocalPaths(*d, action);
  // A publish names the command that follows its task set.
  if (auto n = d->find("nextCommand"); n != d->end()) {
    if (OrderedJson c = call(*n); !c.is_null()) (*d)["nextTool"] = std::move(c);
  }
  if (auto n = d->find("nextStep"); n != d->end()) {
    if (OrderedJson c = call(*n); !c.is_null()) (*d)["nextStepTool"] = std::move(c);
  }
  const ActionCalls* given = nullptr;
  for (const ActionCalls& c : kActionCalls) {
    if (action == c.action) given = &c;
  }
  if (given != nullptr) {
    OrderedJson calls = OrderedJson::array();
    for (std::string_view line : given->lines) {
      if (auto c = ToToolCall(tools, root, filled(line))) calls.push_back(*c);
    }
    (*d)["nextTools"] = std::move(calls);
  } else if (auto n = d->find("next"); n != d->end() && n->is_array()) {
    OrderedJson calls = OrderedJson::array();
    for (const auto& text : *n) {
      for (auto& c : quoted(text)) calls.push_back(std::move(c));
    }
    if (!calls.empty()) (*d)["nextTools"] = std::move(calls);
  }
  if (auto q = d->find("dynamicFields"); q != d->end() && q->is_object()) {
    OrderedJson calls = OrderedJson::object();
    for (auto it = q->begin(); it != q->end(); ++it) {
      if (OrderedJson c = call(it.value()); !c.is_null()) calls[it.key()] = std::move(c);
    }
    if (!calls.empty()) (*d)["dynamicFieldTools"] = std::move(calls);
  }
  if (auto q = d->find("queryCommands"); q != d->end() && q->is_object()) {
    OrderedJson calls = OrderedJson::object();
    for (auto it = q->begin(); it != q->end(); ++it) {
      if (OrderedJson c = call(it.value()); !c.is_null()) calls[it.key()] = std::move(c);
    }
    if (!calls.empty()) (*d)["queryTools"] = std::move(calls);
  }
}

}  // namespace vmer::mcp
