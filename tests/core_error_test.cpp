/*
 * Checks how an Error is made, changed by its builders and turned into a process exit code. The
 * factories set type, code, category and retryable, and Normalize then gives every failure a
 * structured form before it is reported. The last test covers the system's errno texts, which
 * SystemError puts into its messages.
 */
#include "core/envelope.hpp"
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

using vmer::core::Error;
using vmer::core::Json;

namespace {

TEST(ErrorModel, ConstructorsAndExitCodes) {
  struct Case {
    Error error;
    const char* type;
    const char* code;
    int exit;
    bool retryable;
  } cases[] = {
      {Error::Usage("u"), "validation_error", "MIVORA_USAGE_ERR", 2, true},
      {Error::Auth("a"), "auth_error", "MIVORA_AUTH_ERR", 3, false},
      {Error::Remote("r"), "remote_error", "MIVORA_REMOTE_ERR", 1, false},
      {Error::Internal("i"), "internal_error", "MIVORA_INTERNAL_ERR", 5, false},
      {Error::New("other_error", "X", "o"), "other_error", "X", 1, false},
  };
  // The loop variable is a non-const reference because the exit code is cleared further down.
  for (auto& c : cases) {
    EXPECT_EQ(c.error.type, c.type);
    EXPECT_EQ(c.error.category, c.type);
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.ProcessExitCode(), c.exit) << c.type;
    EXPECT_EQ(c.error.retryable, c.retryable) << c.type;
    // A stored exit code of 0 counts as unset, and ProcessExitCode works it out from the type
    // again: auth_error gives 3, and an unknown type such as other_error gives 1. A failure can
    // thus never end the process with 0.
    c.error.exitCode = 0;
    EXPECT_EQ(c.error.ProcessExitCode(), c.exit) << c.type;
  }
  // A code set by hand wins over the one of the type, here 7 instead of 1.
  EXPECT_EQ(Error::Remote("r").WithExitCode(7).ProcessExitCode(), 7);
  EXPECT_EQ(vmer::core::ProcessExitCode(std::nullopt), 0);
}

TEST(ErrorModel, BuildersChain) {
  Error e =
      Error::Remote("x").WithHint("h").WithRetryable(true).WithNextCommand("vmer a").WithCategory(
          "remote_upload");
  EXPECT_EQ(e.hint, "h");
  // WithHint fills the suggestion too, so both fields hold the same text.
  EXPECT_EQ(e.suggestion, "h");
  EXPECT_TRUE(e.retryable);
  EXPECT_EQ(e.nextCommand, "vmer a");
  EXPECT_EQ(e.category, "remote_upload");
  EXPECT_EQ(e.What(), "x");
}

TEST(ErrorModel, NormalizeKeepsStructuredAndWrapsPlain) {
  EXPECT_TRUE(vmer::core::Normalize(std::nullopt, "run command").ok());

  Error structured = Error::Auth("m");
  // Normalize must write the derived code into the field itself, which is why exitCode is read
  // directly below and not through ProcessExitCode.
  structured.exitCode = 0;
  auto n = vmer::core::Normalize(structured, "run command");
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().exitCode, 3);
  EXPECT_EQ(n.error().message, "m");

  // An empty operation cannot complete "Failed to ...", so a fixed message is used. The original
  // text survives as a JSON string in the details.
  auto plain = vmer::core::Normalize(Error::Plain("disk on fire"), "");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message, "Internal command error");
  EXPECT_EQ(plain.error().type, "internal_error");
  EXPECT_EQ(plain.error().category, "internal_error");
  EXPECT_EQ(plain.error().code, "MIVORA_INTERNAL_ERR");
  EXPECT_EQ(plain.error().ProcessExitCode(), 5);
  EXPECT_EQ(*plain.error().details, Json("disk on fire"));
  EXPECT_FALSE(plain.error().retryable);
  EXPECT_EQ(plain.error().hint, vmer::core::kInternalHint);
  EXPECT_EQ(vmer::core::Normalize(Error::Plain("x"), "run command").error().message,
            "Failed to run command");
}

TEST(ErrorModel, ErrnoTextLowerCasesOnlyWhenAsked) {
  using vmer::core::ErrnoCase;
  using vmer::core::ErrnoText;
  for (int err : {ENOENT, EACCES, EISDIR}) {
    SCOPED_TRACE(err);
    std::string system = std::strerror(err);
    // The checks below need at least one character: substr(1) throws on an empty string.
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(ErrnoText(err, ErrnoCase::AsSystem), system);
    // Lower case is the default, and it changes the first letter only; the rest must equal the
    // system's text.
    std::string lower = ErrnoText(err);
    EXPECT_EQ(lower, ErrnoText(err, ErrnoCase::Lower));
    EXPECT_EQ(lower.substr(1), system.substr(1));
    EXPECT_TRUE(lower[0] >= 'a' && lower[0] <= 'z') << lower;
  }
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(vmer::core::SystemError("open", "/x", ENOENT).message,
            "open /x: no such file or directory");
}

}  // namespace
