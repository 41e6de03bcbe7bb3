// One MCP session, whatever carries its messages: its state (initialized,
// the negotiated revision, its tasks, the calls it runs) and the worker
// lanes that run its tool calls. A transport hands it each message with
// the sink its answer goes to; a call's progress and answer go to the sink
// of the message that asked for it, a task's later messages to the
// session's own stream (or a waiting tasks/result).
#pragma once

#include "mcp/message.hpp"
#include "mcp/server_options.hpp"
#include "mcp/sink.hpp"

#include <memory>
#include <string>

namespace vmer::mcp {

class Session {
 public:
  // stream: where messages that belong to no request go (a task's progress).
  Session(const ServerOptions& options, SinkPtr stream);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handles one message; may be called from several threads at once.
  void Handle(const Message& message, const SinkPtr& reply);
  // Asks every queued and running call to stop (those past the point of no
  // return run to their end).
  void CancelAll();
  // Takes no more calls and waits for those received to end.
  void Close();
  // True while a call waits or runs.
  bool Busy() const;
  // The revision agreed at initialize; empty before.
  std::string Version() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vmer::mcp
