// The MCP server loop over two file descriptors: the calling thread reads
// and answers protocol messages, one worker thread runs tool calls one at a
// time, so a running call can be cancelled and pings are answered
// meanwhile. The reader only parses messages and sets flags; the work of a
// call (its command line, its files, the network) happens on the worker.
#pragma once

#include "mcp/line_reader.hpp"
#include "mcp/resources.hpp"
#include "mcp/tools.hpp"

#include <functional>
#include <string>
#include <vector>

namespace vmer::mcp {

// The protocol revisions understood, newest first.
const std::vector<std::string>& ProtocolVersions();

// What a command printed and the exit code it would end the process with.
struct CallOutcome {
  int exitCode = 0;
  std::string out;  // the success envelope
  std::string err;  // the error envelope
};

// How the server runs a command; supplied by the command layer.
struct Host {
  // Runs a command line in process.
  std::function<CallOutcome(const std::vector<std::string>& args)> run;
  // The usage error of the command at path for the parser-style text raw,
  // as a failed run would print it.
  std::function<CallOutcome(const std::vector<std::string>& path, const std::string& raw)>
      usageError;
};

struct ServerOptions {
  std::vector<Tool> tools;
  std::vector<Resource> resources;
  Host host;
  std::string version;  // serverInfo.version
  int in = 0;
  int out = 1;
  std::size_t maxLineBytes = kMaxLineBytes;
  // Folder for the private files that hold inline payloads.
  std::string tempDir;
  // Adds to an answer's envelope what a host without a shell needs (the
  // tool calls beside its command lines); nothing when empty.
  std::function<void(core::OrderedJson& envelope)> annotate;
};

// Serves until the input ends; calls already received are finished first.
void Serve(const ServerOptions& options);

// The answer of a call: the envelope as structuredContent and as one text
// block; an error envelope gets "exitCode" and isError.
core::OrderedJson CallResult(
    const CallOutcome& outcome,
    const std::function<void(core::OrderedJson& envelope)>& annotate = nullptr);

}  // namespace vmer::mcp
