#include "cli/execute.hpp"

#include "cli/completion.hpp"
#include "core/envelope.hpp"

namespace vmer::cli {

ExecuteResult Execute(Command& root, const std::vector<std::string>& args, const Call& call) {
  if (AddHelpCommand(root)) AddCompletionCommand(root);
  return Dispatch(root, args, call);
}

ExecuteResult Execute(Command& root, const std::vector<std::string>& args, std::ostream& out,
                      std::ostream& err) {
  core::Reply reply(out);
  return Execute(root, args, Call{reply, err});
}

}  // namespace vmer::cli
