// What the server's sessions and transports share: the options it serves
// with (among them the host that runs commands), the protocol revisions it
// understands, and the answer forms of a call and of a message refused for
// its size.
#pragma once

#include "core/envelope.hpp"
#include "mcp/line_reader.hpp"
#include "mcp/prompts.hpp"
#include "mcp/resources.hpp"
#include "mcp/tools.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::mcp {

// The protocol revisions understood, newest first.
const std::vector<std::string>& ProtocolVersions();

// How the server runs a command; supplied by the command layer. Answers
// are values: the document a command line would print and its exit code.
struct Host {
  // Runs a command line in process; payload, when set, is handed to the
  // command instead of its payload file.
  std::function<core::Outcome(const std::vector<std::string>& args,
                              const std::optional<core::Json>& payload)>
      run;
  // The usage error of the command at path for the parser-style text raw,
  // as a failed run would answer.
  std::function<core::Outcome(const std::vector<std::string>& path, const std::string& raw)>
      usageError;
  // The accounts an account argument of a prompt completes to; none are
  // offered when empty.
  AccountLister accounts;
};

struct ServerOptions {
  std::vector<Tool> tools;
  std::vector<Resource> resources;
  Host host;
  std::string version;  // serverInfo.version
  int in = 0;
  int out = 1;
  std::size_t maxLineBytes = kMaxLineBytes;
  // Largest inline payload a call may carry; a longer message is refused
  // before it is read into a tree. 0: no bound of its own.
  std::size_t maxPayloadBytes = 0;
  // How many calls of read-only tools may run at once beside the call that
  // changes something; 0: they wait in line with it.
  std::size_t readWorkers = 4;
  // Adds to an answer's envelope what a host without a shell needs (the
  // tool calls beside its command lines); nothing when empty.
  std::function<void(core::OrderedJson& envelope)> annotate;
  // False when clients reach the server over the network: arguments that
  // read or write the server's own files are refused.
  bool localFiles = true;
};

// The error line for a message not to be read into a tree: too long (only
// an inline payload past maxPayloadBytes makes one), or one whose tree would
// take far more memory than its text; empty when it may be read.
std::string OversizedMessage(std::string_view text, std::size_t maxPayloadBytes);

// The answer of a call: the envelope as structuredContent and as one text
// block; an error envelope gets "exitCode" and isError.
core::OrderedJson CallResult(
    core::Outcome outcome,
    const std::function<void(core::OrderedJson& envelope)>& annotate = nullptr);

}  // namespace vmer::mcp
