#include "cli/flags.hpp"

#include "core/json.hpp"

#include <climits>

namespace vmer::cli {
namespace {

std::optional<std::string> ParseBool(const std::string& s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
    return std::nullopt;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    out = false;
    return std::nullopt;
  }
  return "strconv.ParseBool: parsing " + core::Quote(s) + ": invalid syntax";
}

// Integers in decimal, or with a 0x, 0o, 0b or leading 0 (octal) prefix.
std::optional<std::string> ParseInt(const std::string& s, std::int64_t& out) {
  auto syntax = [&] { return "strconv.ParseInt: parsing " + core::Quote(s) + ": invalid syntax"; };
  auto range = [&] { return "strconv.ParseInt: parsing " + core::Quote(s) + ": value out of range"; };
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return syntax();
  unsigned base = 10;
  if (s[i] == '0' && i + 1 < s.size()) {
    char p = s[i + 1];
    if (p == 'x' || p == 'X') {
      base = 16, i += 2;
    } else if (p == 'o' || p == 'O') {
      base = 8, i += 2;
    } else if (p == 'b' || p == 'B') {
      base = 2, i += 2;
    } else {
      base = 8, i += 1;
    }
    if (i >= s.size()) return syntax();
  }
  unsigned __int128 value = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return syntax();
    }
    if (d >= base) return syntax();
    value = value * base + d;
    if (value > static_cast<unsigned __int128>(INT64_MAX) + 1) overflow = true, value = 0;
  }
  if (overflow) return range();
  if (!negative && value > static_cast<unsigned __int128>(INT64_MAX)) return range();
  out = negative ? static_cast<std::int64_t>(-static_cast<__int128>(value))
                 : static_cast<std::int64_t>(value);
  return std::nullopt;
}

// One line of comma-separated values; a field may be double-quoted.
std::optional<std::string> ParseCSV(const std::string& s, std::vector<std::string>& out) {
  out.clear();
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  while (true) {
    std::string field;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        field += s[i++];
      }
      if (!closed) return "parse error on line 1, column " + std::to_string(s.size() + 1) +
                          ": extraneous or missing \" in quoted-field";
      if (i < s.size() && s[i] != ',') {
        return "parse error on line 1, column " + std::to_string(i + 1) +
               ": extraneous or missing \" in quoted-field";
      }
    } else {
      while (i < s.size() && s[i] != ',') {
        if (s[i] == '"') {
          return "parse error on line 1, column " + std::to_string(i + 1) +
                 ": bare \" in non-quoted-field";
        }
        field += s[i++];
      }
    }
    out.push_back(std::move(field));
    if (i >= s.size()) break;
    ++i;  // the comma
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Flag::Set(const std::string& value) {
  switch (kind) {
    case FlagKind::Bool: {
      bool b = false;
      if (auto e = ParseBool(value, b)) return e;
      boolValue = b;
      break;
    }
    case FlagKind::String:
      stringValue = value;
      break;
    case FlagKind::Int: {
      std::int64_t n = 0;
      if (auto e = ParseInt(value, n)) return e;
      intValue = n;
      break;
    }
    case FlagKind::StringList: {
      std::vector<std::string> items;
      if (auto e = ParseCSV(value, items)) return e;
      // The first value given replaces the default; later ones append.
      if (!changed) listValue.clear();
      listValue.insert(listValue.end(), items.begin(), items.end());
      break;
    }
  }
  changed = true;
  return std::nullopt;
}

std::string Flag::DisplayName() const {
  if (!shorthand.empty()) return "-" + shorthand + ", --" + name;
  return "--" + name;
}

Flag& FlagSet::Add(std::unique_ptr<Flag> f) {
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::Bool(const std::string& name, bool def, const std::string& usage,
                    const std::string& shorthand) {
  auto f = std::make_unique<Flag>();
  f->name = name, f->usage = usage, f->shorthand = shorthand, f->kind = FlagKind::Bool;
  f->boolValue = def;
  f->defaultText = def ? "true" : "false";
  return Add(std::move(f));
}

Flag& FlagSet::String(const std::string& name, const std::string& def, const std::string& usage,
                      const std::string& shorthand) {
  auto f = std::make_unique<Flag>();
  f->name = name, f->usage = usage, f->shorthand = shorthand, f->kind = FlagKind::String;
  f->stringValue = def;
  f->defaultText = def;
  return Add(std::move(f));
}

Flag& FlagSet::Int(const std::string& name, std::int64_t def, const std::string& usage,
                   const std::string& shorthand) {
  auto f = std::make_unique<Flag>();
  f->name = name, f->usage = usage, f->shorthand = shorthand, f->kind = FlagKind::Int;
  f->intValue = def;
  f->defaultText = std::to_string(def);
  return Add(std::move(f));
}

Flag& FlagSet::StringList(const std::string& name, const std::vector<std::string>& def,
                          const std::string& usage, const std::string& shorthand) {
  auto f = std::make_unique<Flag>();
  f->name = name, f->usage = usage, f->shorthand = shorthand, f->kind = FlagKind::StringList;
  f->listValue = def;
  return Add(std::move(f));
}

Flag* FlagSet::Lookup(const std::string& name) {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

const Flag* FlagSet::Lookup(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char c) {
  for (auto& f : flags_) {
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f.get();
  }
  return nullptr;
}

}  // namespace vmer::cli
