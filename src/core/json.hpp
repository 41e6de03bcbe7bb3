// JSON reading and writing with the program's fixed output rules, and the
// text forms that turn JSON values into plain text.
#pragma once

#include "core/error.hpp"
#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vmer::core {

// Generic trees (payloads, schemas, service answers): object keys in byte order.
using Json = nlohmann::json;
// Records with a fixed field order are converted to this before writing.
using OrderedJson = nlohmann::ordered_json;

// An empty object with room for n members. Members of an insertion-ordered
// object live in one array; growing it copies every member, so objects that
// hold large values reserve their room first.
OrderedJson ObjectWithRoom(size_t n);

// Members of an object built by name whose values may be records: the
// object prints its names in ascending byte order, each value as it is.
using KeyOrderedMembers = std::map<std::string, OrderedJson>;
OrderedJson ObjectInKeyOrder(KeyOrderedMembers members);

// Parses one JSON document; every number becomes a double. Fails with a
// plain error describing the syntax problem, and refuses a text nested or
// costing past the bounds of core/json_measure.hpp.
Result<Json> ParseJSON(std::string_view text);

// ParseJSON over text that may hold bytes that are not UTF-8: they read as
// U+FFFD, so every string read can be written again. Valid text is read
// where it lies, without a copy.
Result<Json> ParseJSONReplacingInvalidUTF8(std::string_view text);

struct WriteOptions {
  int indent = 2;           // spaces per level; 0 writes the compact form
  bool escapeHTML = false;  // write <, > and & as \u003c, \u003e, \u0026
};

// Writes one document. Fails (plain error) only for numbers JSON cannot hold.
Result<std::string> WriteJSON(const Json& value, WriteOptions options = {});
Result<std::string> WriteJSON(const OrderedJson& value, WriteOptions options = {});

// Fails as WriteJSON would when the value holds a number JSON cannot hold.
Status CheckEncodable(const Json& value);
Status CheckEncodable(const OrderedJson& value);

// Writes one document into a stream in pieces, so a large document is never
// held whole as text. level is the nesting level the value sits at (its
// first line is not indented). The value is checked first: when it cannot be
// encoded nothing is written.
Status StreamJSON(std::ostream& out, const Json& value, WriteOptions options = {}, int level = 0);
Status StreamJSON(std::ostream& out, const OrderedJson& value, WriteOptions options = {},
                  int level = 0);

// Appends s as a JSON string literal, escaped as every writer here escapes
// strings (bytes that are not UTF-8 as U+FFFD).
void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML = false);

// A double as the envelopes print it: shortest round-trip digits, plain
// decimals unless the magnitude is below 1e-6 or at least 1e21.
std::string FormatJSONNumber(double value);

// A double in its short text form: shortest round-trip digits, plain while
// the decimal exponent is between -4 and 5, else exponent form ("1e+06").
std::string FormatShortNumber(double value);

// Text form of a value used for comparisons and messages: strings without
// quotes, null as "<nil>", arrays as "[a b]", objects as "map[k:v ...]".
std::string TextForm(const Json& value);

// Generic text form of a value from the service or a payload: like
// TextForm, but null (or an absent value) gives no text.
std::string GenericText(const Json& value);

// The member key of an object; null when value is not an object or has no
// such member.
const Json* Member(const Json& value, std::string_view key);
Json* Member(Json& value, std::string_view key);

// The kind of a value as decoding errors name it: "object", "array",
// "string", "bool", "null" or "number".
const char* KindName(const Json& value);

// An object built as a map (members in byte order of their keys) in which
// some members are records that keep their own field order.
OrderedJson MapWithRecords(const Json& members,
                           const std::vector<std::pair<std::string, OrderedJson>>& records);

}  // namespace vmer::core
