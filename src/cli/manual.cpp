#include "cli/manual.hpp"

#include <algorithm>

namespace vmer::cli {
namespace {

// The flags a command declares itself (its persistent ones included),
// sorted by name, without hidden ones.
std::vector<const Flag*> DeclaredFlags(const Command& cmd) {
  // The pointers refer to flags the command owns, so the list must not outlive it.
  std::vector<const Flag*> flags;
  for (const FlagSet* set : {&cmd.Flags(), &cmd.PersistentFlags()}) {
    for (const auto& f : set->All()) {
      if (!f->hidden) flags.push_back(f.get());
    }
  }
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return flags;
}

std::string FlagLabel(const Flag& f) {
  std::string label;
  if (!f.shorthand.empty()) label += "\\fB\\-" + RoffEscape(f.shorthand) + "\\fR, ";
  label += "\\fB\\-\\-" + RoffEscape(f.name) + "\\fR";
  switch (f.kind) {
    case FlagKind::Bool: break;
    case FlagKind::Int: label += " \\fIn\\fR"; break;
    case FlagKind::String: label += " \\fItext\\fR"; break;
    case FlagKind::StringList: label += " \\fItext\\fR,..."; break;
  }
  return label;
}

std::string FlagText(const Flag& f) {
  std::string text = f.usage;
  const bool showDefault = (f.kind == FlagKind::Int) ||
                           (f.kind == FlagKind::String && !f.defaultText.empty()) ||
                           (f.kind == FlagKind::StringList && !f.defaultList.empty());
  if (showDefault) text += " (default: " + f.defaultText + ")";
  if (!f.aliasOf.empty()) text += "; same as --" + f.aliasOf;
  return RoffEscape(text);
}

void AppendFlags(std::string& page, const std::vector<const Flag*>& flags) {
  for (const Flag* f : flags) {
    page += ".TP\n" + FlagLabel(*f) + "\n" + FlagText(*f) + "\n";
  }
}

void AppendCommands(std::string& page, const Command& cmd) {
  for (const auto& child : cmd.Children()) {
    // Skipping a child here skips its whole subtree. A child that merely isn't runnable gets no
    // heading, but its own children are still visited below.
    if (!child->IsAvailable() || child->Name() == "help") continue;
    if (child->Runnable()) {
      page += ".SS \"" + RoffEscape(child->UseLine()) + "\"\n";
      page += RoffEscape(child->shortDesc) + "\n";
      if (!child->aliases.empty()) {
        std::string names;
        for (const auto& a : child->aliases) names += (names.empty() ? "" : ", ") + a;
        page += ".br\nAlso: " + RoffEscape(names) + "\n";
      }
      std::vector<const Flag*> flags;
      for (const Flag* f : DeclaredFlags(*child)) {
        if (!f->builtin) flags.push_back(f);
      }
      if (!flags.empty()) {
        page += ".RS\n";
        AppendFlags(page, flags);
        page += ".RE\n";
      }
    }
    AppendCommands(page, *child);
  }
}

}  // namespace

std::string RoffEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  // Starts true because the text may land at the start of an output line; \& prints nothing, so
  // the guard does no harm in mid-line.
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = c == '\n';
    // The input is read once, so added backslashes are not escaped themselves; calling this twice
    // on a text would turn \- into \e\-.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ManualPage(const Command& root, const ManualInfo& info) {
  const std::string name = root.Name();
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string page;
  page += ".TH " + upper + " 1 \"\" \"" + RoffEscape(name + " " + info.version) +
          "\" \"User Commands\"\n";
  page += ".SH NAME\n" + RoffEscape(name) + " \\- " + RoffEscape(info.summary) + "\n";
  page += ".SH SYNOPSIS\n.B " + RoffEscape(name) + "\n\\fIcommand\\fR [\\fIflags\\fR]\n";
  page += ".SH DESCRIPTION\n" + RoffEscape(info.description) + "\n";
  page += ".SH OPTIONS\nAccepted by every command:\n";
  AppendFlags(page, DeclaredFlags(root));
  page += ".SH COMMANDS\n";
  AppendCommands(page, root);
  for (const auto& section : info.sections) {
    page += ".SH " + RoffEscape(section.title) + "\n";
    for (const auto& [label, text] : section.items) {
      page += ".TP\n.B " + RoffEscape(label) + "\n" + RoffEscape(text) + "\n";
    }
  }
  return page;
}

}  // namespace vmer::cli
