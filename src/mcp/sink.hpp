// Where the messages of one exchange go: the standard output of a stdio
// session, the answer of one HTTP request, a session's own event stream.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vmer::mcp {

class Sink {
 public:
  virtual ~Sink() = default;
  // One whole message line (ending in "\n"); called from any thread, never
  // with a lock of the session held.
  virtual void Send(const std::string& line) = 0;
};

using SinkPtr = std::shared_ptr<Sink>;

// A line and where it goes, for code that decides under a lock and sends
// after.
struct Outgoing {
  SinkPtr to;
  std::string line;
};
using Outgoings = std::vector<Outgoing>;

inline void SendAll(const Outgoings& lines) {
  for (const auto& o : lines) {
    if (o.to) o.to->Send(o.line);
  }
}

}  // namespace vmer::mcp
