/*
 * Reads messages from one descriptor in a loop and writes answers to another. Each line is checked
 * for length, blankness and size before it is parsed, and a good message goes to the one Session,
 * whose workers answer through the same Writer as the loop. The Writer's mutex keeps their lines
 * from mixing.
 */
#include "mcp/server.hpp"

#include "core/envelope.hpp"
#include "core/file.hpp"
#include "core/memory.hpp"
#include "mcp/line_reader.hpp"
#include "mcp/message.hpp"
#include "mcp/session.hpp"

#include <mutex>
#include <new>

namespace vmer::mcp {
namespace {

// Lines to the client; whole lines, from any thread.
class Writer : public Sink {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  void Send(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mu_);
    // A refused write means the client went away; reading ends the server.
    if (!broken_ && !core::WriteAll(fd_, line)) broken_ = true;
  }

 private:
  int fd_;
  std::mutex mu_;
  bool broken_ = false;
};

void ServeLines(const ServerOptions& options) {
  auto writer = std::make_shared<Writer>(options.out);
  Session session(options, writer);
  LineReader reader(options.in, options.maxLineBytes);
  for (;;) {
    Line line = reader.Next();
    if (line.kind == Line::Kind::End) break;
    if (line.kind == Line::Kind::TooLong) {
      writer->Send(ErrorLine(nullptr, kInvalidRequest,
                             "Invalid Request: message longer than " +
                                 std::to_string(options.maxLineBytes) + " bytes"));
      continue;
    }
    // Blank lines get no answer; parsed, they would be reported as errors.
    if (line.text.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Measured on the raw text, because the parse below is the step that would take the memory.
    if (std::string refused = OversizedMessage(line.text, options.maxPayloadBytes);
        !refused.empty()) {
      writer->Send(refused);
      continue;
    }
    try {
      Parsed parsed = ParseMessage(line.text);
      if (parsed.error) {
        writer->Send(ErrorLine(parsed.error->id, parsed.error->code, parsed.error->message));
      } else if (parsed.message) {
        session.Handle(*parsed.message, writer);
      }
    } catch (const std::bad_alloc&) {
      line = Line{};
      (void)core::ArmMemoryReserve();
      // The id is null because parsed is out of scope here. The loop then goes on with the next
      // line.
      writer->Send(ErrorLine(nullptr, kInternalError,
                             "Internal error: out of memory while the message was read"));
    }
  }
  // Calls already received are finished first.
  session.Close();
}

}  // namespace

void Serve(const ServerOptions& options) { ServeLines(options); }

}  // namespace vmer::mcp
