/*
 * Turns command-line text into typed values and stores them in the variables that flags are bound
 * to. Declaring a flag through FlagSet writes its default into the bound variable at once, keeps a
 * text form of that default, and then stores the flag if its names are free. Later, Flag::Set
 * converts one given value according to the flag's kind and writes the variable only once the
 * conversion has succeeded. The parsers report through an optional string: nullopt means success
 * and a value is the error text, so a true result in a condition is a failure.
 */
#include "cli/flags.hpp"

#include "core/json.hpp"

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string_view>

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

// Underscores must stand between digits, or between a base prefix and a
// digit.
bool UnderscoresOK(std::string_view s) {
  // Remembers the kind of the previous character, which is all the check needs: an underscore must
  // follow state 0, and whatever comes after it must bring the state back to 0.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      // The prefix counts as a digit, so "0x_1" passes, while "_1" fails because nothing precedes
      // the underscore.
      i = 2, saw = '0', hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    char l = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && l >= 'a' && l <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// A 64-bit integer: decimal, or with a 0x, 0o, 0b
// or leading 0 (octal) prefix, with optional sign and digit underscores.
std::optional<std::string> ParseInt(const std::string& s0, std::int64_t& out) {
  auto syntax = [&] { return "strconv.ParseInt: parsing " + core::Quote(s0) + ": invalid syntax"; };
  auto range = [&] {
    return "strconv.ParseInt: parsing " + core::Quote(s0) + ": value out of range";
  };
  std::string_view s = s0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  const std::string_view digits0 = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. A bare "0x" therefore falls to base 8, where
    // x is rejected as a digit; "010" gives 8, "08" is a syntax error, and "0" leaves nothing to
    // scan and stays 0.
    char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // The smallest n for which n * base no longer fits 64 bits; in base 10 it is
  // 1844674407370955162.
  const std::uint64_t cutoff = UINT64_MAX / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    char l = static_cast<char>(c | 0x20);
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (l >= 'a' && l <= 'z') {
      d = static_cast<unsigned>(l - 'a' + 10);
    } else {
      return syntax();
    }
    if (d >= base) return syntax();
    // An overflow ends the scan: later characters are not looked at.
    if (n >= cutoff) return range();
    n *= base;
    // The product fits, but the sum may still wrap: for 18446744073709551616, n * 10 is
    // 18446744073709551610 and adding 6 gives 0, which is below n.
    std::uint64_t n1 = n + d;
    if (n1 < n) return range();
    n = n1;
  }
  // Catches input such as "0x_", which the loop would otherwise accept as 0. It runs after the
  // loop, so a number that overflows there reports its range error even if its underscores are
  // misplaced.
  if (underscores && !UnderscoresOK(digits0)) return syntax();
  const std::uint64_t limit = std::uint64_t{1} << 63;
  if (!negative && n >= limit) return range();
  if (negative && n > limit) return range();
  // Negates in unsigned arithmetic, where 2^63 maps to itself and converts to the smallest int64;
  // negating it as a signed value would overflow.
  out = negative ? static_cast<std::int64_t>(~n + 1) : static_cast<std::int64_t>(n);
  return std::nullopt;
}

// Reads the first record of a comma-separated text the way a standard CSV
// reader does: empty lines are skipped, a line break ends the record unless
// it stands inside a quoted field, "" inside quotes is one quote, and a text
// with no record at all fails with "EOF".
class CSVRecordReader {
 public:
  // Keeps a view, not a copy, so the text must outlive the reader.
  explicit CSVRecordReader(std::string_view text) : rest_(text) {}

  std::optional<std::string> Read(std::vector<std::string>& out) {
    out.clear();
    std::string line;
    bool eof = false;
    while (true) {
      eof = !ReadLine(line);
      if (!eof && line.size() == LengthNL(line)) continue;  // empty line
      break;
    }
    if (eof) return "EOF";

    const int recLine = numLine_;
    // posLine moves only when a continuation line was really read, whereas numLine_ also counts
    // the attempt that hits the end. An unclosed quote is therefore reported at posLine.
    int posLine = numLine_, col = 1;
    std::string_view l = line;
    std::string field;
    auto problem = [&](int atLine, int column, const char* what) {
      std::string where = "parse error on line " + std::to_string(atLine) + ", column " +
                          std::to_string(column) + ": " + what;
      if (recLine != atLine) where = "record on line " + std::to_string(recLine) + "; " + where;
      return where;
    };
    static const char* kBareQuote = "bare \" in non-quoted-field";
    static const char* kQuote = "extraneous or missing \" in quoted-field";
    while (true) {
      // An unquoted field runs to the next comma or the line end. Text such as "a," gives a
      // second, empty field, because the loop comes back here with nothing left.
      if (l.empty() || l[0] != '"') {
        size_t comma = l.find(',');
        std::string_view f = comma == std::string_view::npos ? l.substr(0, l.size() - LengthNL(l))
                                                             : l.substr(0, comma);
        if (size_t q = f.find('"'); q != std::string_view::npos) {
          return problem(numLine_, col + static_cast<int>(q), kBareQuote);
        }
        out.emplace_back(f);
        if (comma == std::string_view::npos) return std::nullopt;
        l.remove_prefix(comma + 1);
        col += static_cast<int>(comma) + 1;
        continue;
      }
      // Quoted field, possibly running over several lines.
      field.clear();
      l.remove_prefix(1);
      col += 1;
      while (true) {
        size_t q = l.find('"');
        if (q != std::string_view::npos) {
          field.append(l.substr(0, q));
          l.remove_prefix(q + 1);
          col += static_cast<int>(q) + 1;
          // What follows a quote decides its meaning: another quote makes a literal one, a comma
          // ends the field, the line end ends the record, and anything else is an error. The text
          // "a,b",c thus gives the items a,b and c, while "a"b fails at column 3.
          if (!l.empty() && l[0] == '"') {
            field += '"';
            l.remove_prefix(1);
            col += 1;
          } else if (!l.empty() && l[0] == ',') {
            l.remove_prefix(1);
            col += 1;
            out.push_back(field);
            break;
          } else if (LengthNL(l) == l.size()) {
            out.push_back(field);
            return std::nullopt;
          } else {
            return problem(numLine_, col - 1, kQuote);
          }
        } else if (!l.empty()) {
          // No closing quote on this line, so the field takes the rest, line break included, and
          // goes on with the next line. The append must come before ReadLine, which overwrites the
          // buffer that l points into.
          field.append(l);
          col += static_cast<int>(l.size());
          ReadLine(line);
          l = line;
          if (!l.empty()) ++posLine, col = 1;
        } else {
          return problem(posLine, col, kQuote);
        }
      }
    }
  }

 private:
  static size_t LengthNL(std::string_view s) { return !s.empty() && s.back() == '\n' ? 1 : 0; }

  // Next line with its line break ("\r\n" read as "\n"); false at the end.
  bool ReadLine(std::string& line) {
    ++numLine_;
    size_t nl = rest_.find('\n');
    bool atEnd = nl == std::string_view::npos;
    line.assign(rest_.substr(0, atEnd ? rest_.size() : nl + 1));
    rest_.remove_prefix(line.size());
    if (atEnd) {
      if (line.empty()) return false;
      if (line.back() == '\r') line.pop_back();
    }
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
      line.erase(line.size() - 2, 1);
    }
    return true;
  }

  std::string_view rest_;
  int numLine_ = 0;
};

// A list flag's value: one CSV record; an empty text gives no items.
std::optional<std::string> ParseCSV(const std::string& s, std::vector<std::string>& out) {
  out.clear();
  // Without this test the reader would answer "EOF" for an empty value. Only the first record is
  // used: a second line of items is ignored.
  if (s.empty()) return std::nullopt;
  return CSVRecordReader(s).Read(out);
}

}  // namespace

std::optional<std::string> Flag::Set(const std::string& value) {
  switch (kind) {
    case FlagKind::Bool: {
      bool b = false;
      if (auto e = ParseBool(value, b)) return e;
      *std::get<bool*>(target) = b;
      break;
    }
    case FlagKind::String: *std::get<std::string*>(target) = value; break;
    case FlagKind::Int: {
      std::int64_t n = 0;
      if (auto e = ParseInt(value, n)) return e;
      *std::get<std::int64_t*>(target) = n;
      break;
    }
    case FlagKind::StringList: {
      std::vector<std::string> items;
      if (auto e = ParseCSV(value, items)) return e;
      // The first value given replaces the default; later ones append.
      auto& list = *std::get<std::vector<std::string>*>(target);
      // With the default {a}, the values "b,c" and then "d" leave {b, c, d}; an empty first value
      // leaves the list empty.
      if (!changed) list.clear();
      list.insert(list.end(), items.begin(), items.end());
      break;
    }
  }
  changed = true;
  return std::nullopt;
}

bool Flag::BoolValue() const {
  // Needs a flag declared through a FlagSet, since a fresh Flag holds a null bool*. Flags of other
  // kinds give false.
  const bool* const* b = std::get_if<bool*>(&target);
  return b && **b;
}

std::string Flag::DisplayName() const {
  if (!shorthand.empty()) return "-" + shorthand + ", --" + name;
  return "--" + name;
}

namespace {

// The variable a flag writes to: the caller's, or one the flag owns.
template <class T>
T* Bind(Flag& f, T* target, const T& def) {
  // A shared_ptr<void> still destroys the T it was made with, so one owned field serves every
  // kind. A caller's variable must live as long as the flag is used, and its earlier content is
  // replaced by the default.
  if (!target) {
    auto own = std::make_shared<T>();
    target = own.get();
    f.owned = std::move(own);
  }
  *target = def;
  f.target = target;
  return target;
}

}  // namespace

// Names are checked within this set only. Flags are held by pointer, so the returned reference
// stays valid as later flags are added. The callers bind first, so a rejected declaration has
// already written its default.
Flag& FlagSet::Add(std::unique_ptr<Flag> f) {
  if (f->name.empty() || Lookup(f->name)) {
    throw std::logic_error("flag --" + f->name + " is declared twice or has no name");
  }
  if (f->shorthand.size() > 1 || (f->shorthand.size() == 1 && LookupShorthand(f->shorthand[0]))) {
    throw std::logic_error("flag --" + f->name + ": shorthand -" + f->shorthand +
                           " is longer than one letter or already taken");
  }
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::Bool(const std::string& name, bool def, const std::string& usage, bool* target,
                    const std::string& shorthand) {
  auto f = std::make_unique<Flag>();
  f->name = name, f->usage = usage, f->shorthand = shorthand, f->kind = FlagKind::Bool;
  Bind(*f, target, def);
  f->defaultText = def ? "true" : "false";
  return Add(std::move(f));
}

Flag& FlagSet::String(const std::string& name, const std::string& def, const std::string& usage,
                      std::string* target, const std::string& shorthand) {
  auto f = std::make_unique<Flag>();
  f->name = name, f->usage = usage, f->shorthand = shorthand, f->kind = FlagKind::String;
  Bind(*f, target, def);
  f->defaultText = def;
  return Add(std::move(f));
}

Flag& FlagSet::Int(const std::string& name, std::int64_t def, const std::string& usage,
                   std::int64_t* target, const std::string& shorthand) {
  auto f = std::make_unique<Flag>();
  f->name = name, f->usage = usage, f->shorthand = shorthand, f->kind = FlagKind::Int;
  Bind(*f, target, def);
  f->defaultText = std::to_string(def);
  return Add(std::move(f));
}

Flag& FlagSet::StringList(const std::string& name, const std::vector<std::string>& def,
                          const std::string& usage, std::vector<std::string>* target,
                          const std::string& shorthand) {
  auto f = std::make_unique<Flag>();
  f->name = name, f->usage = usage, f->shorthand = shorthand, f->kind = FlagKind::StringList;
  Bind(*f, target, def);
  // This text is for display: {"a,b"} and {"a", "b"} both become [a,b]. defaultList below keeps
  // the items apart for DefaultValue.
  std::string text = "[";
  for (size_t i = 0; i < def.size(); ++i) {
    if (i) text += ',';
    text += def[i];
  }
  text += ']';
  f->defaultText = std::move(text);
  f->defaultList = def;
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

core::Json Flag::DefaultValue() const {
  switch (kind) {
    case FlagKind::Bool: return defaultText == "true";
    case FlagKind::Int: return std::stoll(defaultText);
    case FlagKind::String: return defaultText;
    case FlagKind::StringList: return defaultList;
  }
  return nullptr;
}

const char* JsonTypeName(FlagKind kind) {
  switch (kind) {
    case FlagKind::Bool: return "boolean";
    case FlagKind::Int: return "integer";
    case FlagKind::String: return "string";
    case FlagKind::StringList: return "array";
  }
  return "string";
}

}  // namespace vmer::cli
