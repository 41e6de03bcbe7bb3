/*
 * Checks, byte for byte where it can, the JSON envelopes that vmer::core builds for successes and
 * errors. Each success goes through a Reply, which either prints to its stream or keeps the
 * document as a value, while errors go straight to a stream through PrintError or become a value
 * through MakeErrorDocument. The later tests run the same input through both paths and compare the
 * texts, so printed and kept forms cannot drift apart. The expected strings also fix key order,
 * indentation, omitted fields and the version, so a version bump means editing them.
 */
#include "core/envelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

using vmer::core::Error;
using vmer::core::Json;

namespace {

// The data keys go in as size, items, hasNext and come out sorted, because Json orders object keys
// by their bytes. The number 1.0 is printed as 1.
TEST(Envelopes, SuccessKeysAndOmission) {
  std::ostringstream out;
  vmer::core::Reply outReply(out);
  ASSERT_TRUE(vmer::core::Success(outReply, "accounts.list",
                                  Json{{"size", 1.0}, {"items", Json::array()}, {"hasNext", true}})
                  .ok());
  EXPECT_EQ(out.str(),
            "{\n  \"ok\": true,\n  \"action\": \"accounts.list\",\n  \"version\": \"3.2.2\",\n"
            "  \"data\": {\n    \"hasNext\": true,\n    \"items\": [],\n    \"size\": 1\n  }\n}\n");

  // With std::nullopt the "data" key is left out, which differs from the empty object below that
  // prints as "data": {}.
  std::ostringstream bare;
  vmer::core::Reply bareReply(bare);
  ASSERT_TRUE(vmer::core::Success(bareReply, "help", std::nullopt).ok());
  EXPECT_EQ(bare.str(),
            "{\n  \"ok\": true,\n  \"action\": \"help\",\n  \"version\": \"3.2.2\"\n}\n");

  // An empty action drops the "action" key instead of printing an empty string, and the notice
  // comes after the data.
  std::ostringstream notice;
  vmer::core::Reply noticeReply(notice);
  ASSERT_TRUE(vmer::core::SuccessWithNotice(noticeReply, "", Json::object(), Json("n")).ok());
  EXPECT_EQ(
      notice.str(),
      "{\n  \"ok\": true,\n  \"version\": \"3.2.2\",\n  \"data\": {},\n  \"_notice\": \"n\"\n}\n");
}

TEST(Envelopes, SuccessWriteFailureIsReported) {
  std::ostringstream out;
  // The bad stream makes every write fail, so Success can only report the failure if it looks at
  // the stream's state.
  out.setstate(std::ios::badbit);
  vmer::core::Reply reply(out);
  EXPECT_FALSE(vmer::core::Success(reply, "x", Json(1.0)).ok());
}

TEST(Envelopes, ErrorEnvelopeFields) {
  std::ostringstream err;
  Error e = Error::Remote("boom", Json{{"b", 1.0}, {"a", "<&>"}});
  // With the category emptied, the expected "category" falls back to the type, remote_error.
  e.category.clear();
  // No hint is set on this error, so the printed "hint" has to come from the suggestion.
  e.suggestion = "from suggestion";
  int code = vmer::core::PrintError(err, e, "run command");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err.str(),
            "{\n  \"ok\": false,\n  \"version\": \"3.2.2\",\n  \"error\": {\n"
            "    \"type\": \"remote_error\",\n    \"code\": \"MIVORA_REMOTE_ERR\",\n"
            "    \"category\": \"remote_error\",\n    \"message\": \"boom\",\n"
            "    \"hint\": \"from suggestion\",\n"
            "    \"details\": {\n      \"a\": \"<&>\",\n      \"b\": 1\n    }\n  }\n}\n");

  std::ostringstream usage;
  // An empty message is still printed, while the unset hint and details are left out. "retryable"
  // shows up only here, since it is true for usage errors and a false value is omitted above.
  EXPECT_EQ(vmer::core::PrintError(usage, Error::Usage("").WithNextCommand("vmer x --help"),
                                   "run command"),
            2);
  EXPECT_EQ(usage.str(),
            "{\n  \"ok\": false,\n  \"version\": \"3.2.2\",\n  \"error\": {\n"
            "    \"type\": \"validation_error\",\n    \"code\": \"MIVORA_USAGE_ERR\",\n"
            "    \"category\": \"validation_error\",\n    \"message\": \"\",\n"
            "    \"retryable\": true,\n    \"nextCommand\": \"vmer x --help\"\n  }\n}\n");

  std::ostringstream none;
  // No error means exit code 0 and not a single byte written, so a caller may pass its result on
  // without checking it first.
  EXPECT_EQ(vmer::core::PrintError(none, std::nullopt, "run command"), 0);
  EXPECT_EQ(none.str(), "");
}

TEST(Envelopes, PlainFailurePrintsInternalError) {
  std::ostringstream err;
  // A plain error has no type of its own, so it is reported as internal with exit code 5. Its raw
  // text moves to "details" and the message is built from the operation: "run command" gives
  // "Failed to run command".
  EXPECT_EQ(vmer::core::PrintError(err, Error::Plain("raw text"), "run command"), 5);
  auto doc = Json::parse(err.str());
  EXPECT_EQ(doc["error"]["message"], "Failed to run command");
  EXPECT_EQ(doc["error"]["details"], "raw text");
  EXPECT_EQ(doc["error"]["category"], "internal_error");
  EXPECT_EQ(doc["error"]["hint"], vmer::core::kInternalHint);
  EXPECT_FALSE(doc["error"].contains("retryable"));
}

}  // namespace

namespace {

// A kept document is the printed one as a value: written by the same
// writer it gives the printed text, member order included.
TEST(Envelopes, KeptDocumentIsThePrintedOne) {
  using vmer::core::OrderedJson;
  using vmer::core::Reply;
  using vmer::core::Status;
  // Each answer takes the Reply as a parameter, so one and the same call can be run in print mode
  // and in keep mode.
  struct Case {
    const char* name;
    std::function<Status(Reply&)> answer;
  } cases[] = {
      {"generic data keeps byte order",
       [](Reply& r) {
         return vmer::core::Success(r, "a.b", Json{{"z", 1}, {"a", {{"y", 2.5}, {"b", "文"}}}});
       }},
      {"no data", [](Reply& r) { return vmer::core::Success(r, "help", std::nullopt); }},
      {"notice without action",
       [](Reply& r) {
         return vmer::core::SuccessWithNotice(r, "", Json::array({1, 2}), Json("n"));
       }},
      {"record keeps its order",
       [](Reply& r) {
         // OrderedJson keeps insertion order, so z stays before a here. Turning the record into a
         // plain Json on either path would sort the keys and break the comparison.
         OrderedJson data = OrderedJson::object();
         data["z"] = 1;
         data["a"] = OrderedJson::array({true, nullptr});
         return vmer::core::SuccessRecord(r, "rec", data);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second stream belongs to the keeping Reply and must stay empty, which shows that keeping
    // does not print as well.
    std::ostringstream printed, unused;
    Reply print(printed);
    ASSERT_TRUE(c.answer(print).ok());
    EXPECT_FALSE(print.Kept());
    Reply keep(unused, Reply::Mode::Keep);
    ASSERT_TRUE(c.answer(keep).ok());
    EXPECT_EQ(unused.str(), "");
    ASSERT_TRUE(keep.Kept());
    auto text = vmer::core::WriteJSON(*keep.Kept());
    ASSERT_TRUE(text.ok());
    // WriteJSON ends without a line break and the printed form has one, hence the added "\n".
    EXPECT_EQ(*text + "\n", printed.str());
  }
}

// NaN and infinity have no JSON form. Output must stay empty after the failure, so the whole
// document has to be encoded before its first byte reaches the stream.
TEST(Envelopes, UnencodableDataIsNeitherPrintedNorKept) {
  using vmer::core::Reply;
  const Json nan = Json{{"x", std::nan("")}};
  for (auto mode : {Reply::Mode::Print, Reply::Mode::Keep}) {
    SCOPED_TRACE(mode == Reply::Mode::Print ? "print" : "keep");
    std::ostringstream out;
    Reply reply(out, mode);
    EXPECT_FALSE(vmer::core::Success(reply, "x", nan).ok());
    // The same Reply is used again, so the two checks at the end cover the failures of both
    // Success and SuccessRecord.
    vmer::core::OrderedJson record = vmer::core::OrderedJson::object();
    record["x"] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(vmer::core::SuccessRecord(reply, "x", record).ok());
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(reply.Kept());
  }
}

// The error document as a value: the one PrintError prints, and without
// its details when they cannot be encoded.
TEST(Envelopes, ErrorDocumentIsThePrintedOne) {
  Error remote = Error::Remote("boom", Json{{"b", 1.0}, {"a", "<&>"}});
  // The NaN sits in the details only. The error itself must still be reported, so just the details
  // are given up.
  Error broken = Error::Usage("bad", Json{{"n", std::nan("")}});
  for (const Error* e : {&remote, &broken}) {
    SCOPED_TRACE(e->message);
    std::ostringstream printed;
    int code = vmer::core::PrintError(printed, *e, "run command");
    auto made = vmer::core::MakeErrorDocument(*e, "run command");
    EXPECT_EQ(made.exitCode, code);
    ASSERT_TRUE(made.document);
    auto text = vmer::core::WriteJSON(*made.document);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text + "\n", printed.str());
  }
  // The key is absent, not null, and the rest of the error document is still there.
  EXPECT_FALSE(vmer::core::MakeErrorDocument(broken, "run command")
                   .document->at("error")
                   .contains("details"));
  // No error yields exit code 0 and an empty document, matching PrintError, which writes nothing
  // in that case.
  auto none = vmer::core::MakeErrorDocument(std::nullopt, "run command");
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_FALSE(none.document);
}

}  // namespace
