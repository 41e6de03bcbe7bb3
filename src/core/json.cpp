/*
 * Turns JSON text into trees and trees back into text, with its own formatting of numbers and
 * strings. Parsing first measures the text against depth and memory limits and only then lets
 * TreeBuilder build the tree from the parser's events. Writing goes through one recursive Writer,
 * which either collects the whole text or passes it to a stream in pieces; the streaming path
 * looks for unsupported numbers beforehand. AppendText makes a second, looser form without quotes.
 * Both forms take their digits from ShortestDigits but switch to exponents at different limits.
 */
#include "core/json.hpp"

#include "core/json_measure.hpp"
#include "core/memory.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>
#include <system_error>
#include <vector>

namespace vmer::core {
namespace {

// Shortest round-trip digits of |value| and the decimal exponent of the
// first digit: value = 0.d1d2d3... * 10^(exp+1).
struct Digits {
  // Holds neither a point nor trailing zeros: 1200 is "12" with exp 3.
  std::string digits;
  int exp = 0;
};

// 1234.5 prints as "1.2345e+03", which gives the digits "12345" and exp 3. The sign is dropped
// here and put back by Signed. The value must be finite, since the code relies on finding the 'e'
// of the exponent.
Digits ShortestDigits(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string s(buf, res.ptr);
  Digits d;
  auto e = s.find('e');
  std::string mantissa = s.substr(0, e);
  d.exp = std::atoi(s.c_str() + e + 1);
  for (char c : mantissa) {
    if (c != '.') d.digits.push_back(c);
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Places the point by comparing exp with the number of digits: "125" with exp -3 becomes 0.00125,
// "12" with exp 3 becomes 1200, and "125" with exp 1 becomes 12.5.
std::string PlainForm(const Digits& d) {
  std::string out;
  int n = static_cast<int>(d.digits.size());
  if (d.exp < 0) {
    out = "0.";
    out.append(static_cast<size_t>(-d.exp - 1), '0');
    out += d.digits;
  } else if (d.exp + 1 >= n) {
    out = d.digits;
    out.append(static_cast<size_t>(d.exp + 1 - n), '0');
  } else {
    out = d.digits.substr(0, static_cast<size_t>(d.exp + 1)) + "." +
          d.digits.substr(static_cast<size_t>(d.exp + 1));
  }
  return out;
}

// "15" with exp -7 becomes 1.5e-7 when minExpDigits is 1 and 1.5e-07 when it is 2; longer
// exponents are written in full.
std::string ExponentForm(const Digits& d, int minExpDigits) {
  std::string out = d.digits.substr(0, 1);
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  out += 'e';
  out += d.exp < 0 ? '-' : '+';
  std::string ex = std::to_string(std::abs(d.exp));
  while (static_cast<int>(ex.size()) < minExpDigits) ex.insert(ex.begin(), '0');
  return out + ex;
}

std::string Signed(double value, std::string body) {
  return std::signbit(value) ? "-" + body : body;
}

void AppendHex4(std::string& out, unsigned v) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  out += hex[(v >> 12) & 0xF];
  out += hex[(v >> 8) & 0xF];
  out += hex[(v >> 4) & 0xF];
  out += hex[v & 0xF];
}

// True for an ASCII byte that is written as itself.
bool Verbatim(unsigned char c, bool escapeHTML) {
  // Bytes from 0x80 up belong to longer UTF-8 sequences and have to be decoded first.
  if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return !escapeHTML || (c != '<' && c != '>' && c != '&');
}

void AppendString(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // Runs of bytes that need no escape go out in one piece.
    size_t end = i;
    while (end < s.size() && Verbatim(static_cast<unsigned char>(s[end]), escapeHTML)) ++end;
    if (end > i) {
      out.append(s.data() + i, end - i);
      i = end;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
          if (escapeHTML) {
            AppendHex4(out, c);
          } else {
            out += static_cast<char>(c);
          }
          break;
        default:
          if (c < 0x20) {
            AppendHex4(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = DecodeRune(s, i, cp);
    // Only the one byte is replaced and the scan goes on with the next, so two bad bytes in a row
    // give two replacement characters.
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // These two separators are legal in JSON strings but end a line in older JavaScript; escaped,
    // the text can stand inside a script.
    if (cp == 0x2028 || cp == 0x2029) {
      AppendHex4(out, static_cast<unsigned>(cp));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// The error writing a number JSON cannot hold gives.
Error UnsupportedNumber(double d) {
  return Error::Plain(std::string("json: unsupported value: ") +
                      (std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf")));
}

// The first number in writing order that JSON cannot hold, as the writer
// would report it.
template <class J>
Status Unsupported(const J& v) {
  // Only floats can hold NaN or an infinity, so other scalars pass unseen.
  if (v.is_number_float()) {
    double d = v.template get<double>();
    if (!std::isfinite(d)) return UnsupportedNumber(d);
    return std::nullopt;
  }
  if (v.is_array() || v.is_object()) {
    // Children are visited in the order Writer uses, so with several bad numbers both report the
    // same one.
    for (const auto& el : v) {
      if (auto e = Unsupported(el); !e.ok()) return e;
    }
  }
  return std::nullopt;
}

// Builds the text in out by recursion. With a sink, out is only a buffer for what has not been
// passed on yet; without one it grows to the whole document. After an error it keeps the partial
// text, which the caller has to drop.
template <class J>
class Writer {
 public:
  // With a sink, the text is passed on in pieces as it grows.
  explicit Writer(WriteOptions o, std::ostream* sink = nullptr) : opt_(o), sink_(sink) {}

  void Flush() {
    if (sink_ == nullptr || out.empty()) return;
    sink_->write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
  }

  // level is the nesting depth of v and affects only the indentation of the lines after its first,
  // which the caller has already positioned.
  Status Write(const J& v, int level) {
    switch (v.type()) {
      case nlohmann::detail::value_t::null:
      case nlohmann::detail::value_t::discarded: out += "null"; return std::nullopt;
      case nlohmann::detail::value_t::boolean:
        out += v.template get<bool>() ? "true" : "false";
        return std::nullopt;
      case nlohmann::detail::value_t::number_integer:
        out += std::to_string(v.template get<std::int64_t>());
        return std::nullopt;
      case nlohmann::detail::value_t::number_unsigned:
        out += std::to_string(v.template get<std::uint64_t>());
        return std::nullopt;
      case nlohmann::detail::value_t::number_float: {
        double d = v.template get<double>();
        if (!std::isfinite(d)) return UnsupportedNumber(d);
        // A whole value prints without a point, so a parsed 3 is written as 3 again although the
        // tree holds it as a double.
        out += FormatJSONNumber(d);
        return std::nullopt;
      }
      case nlohmann::detail::value_t::string:
        AppendString(out, v.template get_ref<const std::string&>(), opt_.escapeHTML);
        return std::nullopt;
      // JSON has no form for raw bytes; they are written as null instead of being refused.
      case nlohmann::detail::value_t::binary: out += "null"; return std::nullopt;
      case nlohmann::detail::value_t::array: {
        if (v.empty()) {
          out += "[]";
          return std::nullopt;
        }
        out += '[';
        bool first = true;
        for (const auto& el : v) {
          if (!first) out += ',';
          first = false;
          Newline(level + 1);
          if (auto e = Write(el, level + 1); !e.ok()) return e;
          // The buffer is emptied only between elements, so a single long string still sits in
          // memory whole.
          Spill();
        }
        Newline(level);
        out += ']';
        return std::nullopt;
      }
      case nlohmann::detail::value_t::object: {
        if (v.empty()) {
          out += "{}";
          return std::nullopt;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out += ',';
          first = false;
          Newline(level + 1);
          AppendString(out, it.key(), opt_.escapeHTML);
          out += opt_.indent > 0 ? ": " : ":";
          if (auto e = Write(it.value(), level + 1); !e.ok()) return e;
          Spill();
        }
        Newline(level);
        out += '}';
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string out;

 private:
  void Newline(int level) {
    if (opt_.indent <= 0) return;
    out += '\n';
    // With indent 2, the members of a container at level 1 start after 4 spaces and its closing
    // bracket after 2.
    out.append(static_cast<size_t>(level * opt_.indent), ' ');
  }

  void Spill() {
    if (sink_ != nullptr && out.size() >= kSpillBytes) Flush();
  }

  static constexpr std::size_t kSpillBytes = 64 * 1024;
  WriteOptions opt_;
  // Not owned; null means that the text stays in out.
  std::ostream* sink_;
};

template <class J>
Result<std::string> WriteAny(const J& value, WriteOptions options) {
  Writer<J> w(options);
  if (auto e = w.Write(value, 0); !e.ok()) return std::move(e).error();
  return std::move(w.out);
}

template <class J>
Status StreamAny(std::ostream& out, const J& value, WriteOptions options, int level) {
  // Pieces already sent cannot be taken back, so a bad number has to be found before the first one
  // goes out, at the price of a second walk over the tree.
  if (auto e = Unsupported(value); !e.ok()) return e;
  Writer<J> w(options, &out);
  if (auto e = w.Write(value, level); !e.ok()) return e;
  // Spill passes on only large pieces; the rest goes out here, which for a small document is all
  // of it.
  w.Flush();
  return std::nullopt;
}

// Builds the tree from the reader's events, every number as a double. One
// pass over the text and no revisiting of finished containers, so reading
// time is linear in the input.
class TreeBuilder {
 public:
  // stack_ points to this value or into it, so a builder must not be copied or moved during a
  // parse.
  Json root;
  std::string failure;
  bool nonFinite = false;

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  // Doubles hold every whole number only up to 2^53: 9007199254740993 is stored as
  // 9007199254740992.
  bool number_integer(Json::number_integer_t v) { return Put(static_cast<double>(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Put(static_cast<double>(v)); }
  bool number_float(Json::number_float_t v, const std::string&) {
    if (!std::isfinite(v)) nonFinite = true;
    return Put(v);
  }
  bool string(std::string& v) { return Put(std::move(v)); }
  bool binary(Json::binary_t&) { return Put(nullptr); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool key(std::string& k) {
    // Makes the slot for the value that follows. A repeated key finds the slot it already has, so
    // {"a":1,"a":2} ends with 2.
    pending_ = &(*stack_.back())[std::move(k)];
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // Kept for ParseJSON to report; returning false ends the parse.
    failure = e.what();
    return false;
  }

 private:
  template <class V>
  Json* Place(V&& v) {
    // With no container open, v is the document itself. The returned address is where the value
    // now lives in the tree, which Open needs for containers.
    if (stack_.empty()) {
      root = std::forward<V>(v);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::forward<V>(v));
      return &parent.back();
    }
    *pending_ = std::forward<V>(v);
    return pending_;
  }
  template <class V>
  bool Put(V&& v) {
    Place(std::forward<V>(v));
    return true;
  }
  bool Open(Json container) {
    stack_.push_back(Place(std::move(container)));
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  // The open containers, innermost last. The pointers stay valid because a parent receives nothing
  // new while a child is open, so its array cannot be reallocated under them.
  std::vector<Json*> stack_;
  // The slot for the next value of the innermost object; key sets it, and Place uses it before
  // another key arrives.
  Json* pending_ = nullptr;
};

template <class Append>
void AppendText(std::string& out, const Json& v, bool nullAsNil, Append&& self) {
  // Arrays read as [1 2 a] and objects as map[a:1 b:true]. Strings go in bare, so the result is
  // for display and cannot be read back reliably.
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      if (nullAsNil) out += "<nil>";
      return;
    case Json::value_t::string: out += v.get_ref<const std::string&>(); return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += FormatShortNumber(v.get<double>()); return;
    case Json::value_t::binary: return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& el : v) {
        if (!first) out += ' ';
        first = false;
        // Both public callers pass AppendNested here, so their choice of nullAsNil affects just
        // the outermost value.
        self(out, el);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ' ';
        first = false;
        out += it.key();
        out += ':';
        self(out, it.value());
      }
      out += ']';
      return;
    }
  }
}

// Nested values inside arrays and objects always show null as "<nil>".
void AppendNested(std::string& out, const Json& v) { AppendText(out, v, true, AppendNested); }

}  // namespace

Result<Json> ParseJSON(std::string_view text) {
  // Measured before anything is built, so a text that would unfold into a huge tree is refused
  // without allocating it. The depth limit also bounds the recursion of the functions that walk
  // the tree later.
  JsonTextCost cost = MeasureJSON(text);
  if (cost.depth > kMaxJsonDepth) return Error::Plain("exceeded max depth");
  if (cost.treeBytes > kMaxJsonTreeBytes) {
    return Error::Plain("document too large: its tree would take more than 1 GiB of memory");
  }
  TreeBuilder builder;
  bool done = false;
  try {
    done = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::bad_alloc&) {
    // The half-built tree goes without allocating: its own destructor
    // would allocate, and it cannot fail without ending the program.
    ReleaseTree(builder.root);
    throw;
  }
  // A syntax error wins over a number out of range, because nonFinite is looked at only after a
  // complete parse.
  if (!done) return Error::Plain(builder.failure.empty() ? "invalid JSON" : builder.failure);
  if (builder.nonFinite) return Error::Plain("number out of range");
  return std::move(builder.root);
}

Result<Json> ParseJSONReplacingInvalidUTF8(std::string_view text) {
  // Valid text goes to the parser as it is, without a repaired copy.
  if (IsValidUTF8(text)) return ParseJSON(text);
  return ParseJSON(ToValidUTF8(text));
}

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  AppendString(out, s, escapeHTML);
}

Result<std::string> WriteJSON(const Json& value, WriteOptions options) {
  return WriteAny(value, options);
}

Result<std::string> WriteJSON(const OrderedJson& value, WriteOptions options) {
  return WriteAny(value, options);
}

// Tells whether WriteJSON would refuse the value, without producing any text.
Status CheckEncodable(const Json& value) { return Unsupported(value); }
Status CheckEncodable(const OrderedJson& value) { return Unsupported(value); }

Status StreamJSON(std::ostream& out, const Json& value, WriteOptions options, int level) {
  return StreamAny(out, value, options, level);
}

Status StreamJSON(std::ostream& out, const OrderedJson& value, WriteOptions options, int level) {
  return StreamAny(out, value, options, level);
}

std::string FormatJSONNumber(double value) {
  // Zero is settled first, since it lies below 1e-6 and would come out in exponent form.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  double a = std::fabs(value);
  Digits d = ShortestDigits(value);
  // 1e20 is written as 100000000000000000000 and 1e21 as 1e+21; 0.000001 stays plain and 0.0000001
  // becomes 1e-7. The value must be finite, which Writer checks before it calls.
  if (a < 1e-6 || a >= 1e21) return Signed(value, ExponentForm(d, 1));
  return Signed(value, PlainForm(d));
}

std::string FormatShortNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  Digits d = ShortestDigits(value);
  // 0.0001 and 123456 stay plain, while 0.00001 becomes 1e-05 and 1234567 becomes 1.234567e+06.
  // Digits are not rounded away.
  if (d.exp < -4 || d.exp > 5) return Signed(value, ExponentForm(d, 2));
  return Signed(value, PlainForm(d));
}

// The object is still empty; with the room reserved, adding up to n members does not move the
// earlier ones.
OrderedJson ObjectWithRoom(size_t n) {
  OrderedJson object = OrderedJson::object();
  object.get_ref<OrderedJson::object_t&>().reserve(n);
  return object;
}

OrderedJson ObjectInKeyOrder(KeyOrderedMembers members) {
  OrderedJson object = ObjectWithRoom(members.size());
  // members is this function's own parameter, so its values can be moved out instead of copied.
  for (auto& [name, value] : members) object[name] = std::move(value);
  return object;
}

// Null for a missing key and for a value that is not an object, so callers need no type check
// first; a member holding JSON null gives a real pointer. The pointer leads into value and lasts
// only as long as that member.
const Json* Member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

Json* Member(Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string TextForm(const Json& value) {
  std::string out;
  AppendText(out, value, true, AppendNested);
  return out;
}

// Differs from TextForm only for a null at the top, which gives an empty string here; a null
// inside an array still shows as <nil>.
std::string GenericText(const Json& value) {
  std::string out;
  AppendText(out, value, false, AppendNested);
  return out;
}

const char* KindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::null: return "null";
    // The three number types end here, and so do binary and discarded values.
    default: return "number";
  }
}

// Merges records into members by key order while keeping the inner order of the records: members b
// and d with a record c give b, c, d. A record replaces a member of the same name, and of two
// records with one name the later wins.
OrderedJson MapWithRecords(const Json& members,
                           const std::vector<std::pair<std::string, OrderedJson>>& records) {
  // Anything but an object counts as having no members, so the result then holds only the records.
  Json sorted = members.is_object() ? members : Json::object();
  // The null reserves the record's place in the key order. Storing the record itself in a Json
  // would sort its own keys, so it is filled in after the conversion.
  for (const auto& record : records) sorted[record.first] = nullptr;
  OrderedJson out = sorted;
  for (const auto& record : records) out[record.first] = record.second;
  return out;
}

}  // namespace vmer::core
