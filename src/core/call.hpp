// A call that a host runs in process on a worker thread (the MCP server):
// the host may ask it to stop and may watch the bytes its transfers send.
// The HTTP layer consults the call current on its thread while a transfer
// runs; when the program runs a command line no call is current and nothing
// changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace vmer::core {

struct CallControl {
  // Set from another thread; the running work stops at its next check.
  std::atomic<bool> cancelled{false};
  // Asks the call to stop. True when it ends as cancelled; false when a
  // request of it that cannot be taken back (a publish) has already left:
  // then it still stops before its next step, but ends with its real
  // result, which its host must report.
  bool Cancel();
  // True once such a request has left (see IrrevocableRequest).
  bool Irrevocable();
  // Bytes sent of the total of the transfer under way; set before the call
  // starts and called on the call's own thread.
  std::function<void(std::uint64_t sent, std::uint64_t total)> progress;
  // Steps done of the total of a command that works in steps (the items of
  // a plan), with a line saying what the last step did; called like
  // progress.
  std::function<void(std::uint64_t done, std::uint64_t total, const std::string& message)> step;

 private:
  friend class IrrevocableRequest;
  friend bool CallCancelled();
  std::mutex mu_;             // orders Cancel against a request leaving
  bool irrevocable_ = false;  // a request that cannot be taken back left
  int inFlight_ = 0;          // such requests under way: not aborted
};

// Marks, while it lives, that the current call's request that cannot be
// taken back (a publish) is under way: the request is not aborted by a
// cancel, and the call is answered with its real result. A call cancelled
// before stays cancelled and its request stops at once. Nothing when no
// call is current.
class IrrevocableRequest {
 public:
  IrrevocableRequest();
  ~IrrevocableRequest();
  IrrevocableRequest(const IrrevocableRequest&) = delete;
  IrrevocableRequest& operator=(const IrrevocableRequest&) = delete;

 private:
  CallControl* control_ = nullptr;
};

// Makes control the current call of this thread while the object lives.
class CurrentCallScope {
 public:
  explicit CurrentCallScope(CallControl& control);
  ~CurrentCallScope();
  CurrentCallScope(const CurrentCallScope&) = delete;
  CurrentCallScope& operator=(const CurrentCallScope&) = delete;

 private:
  CallControl* previous_;
};

// The current call of this thread; null when there is none.
CallControl* CurrentCall();
// True when the current call was asked to stop (and no request that
// cannot be taken back is under way).
bool CallCancelled();
// Tells the current call's observer about an upload's progress.
void ReportCallProgress(std::uint64_t sent, std::uint64_t total);
// Tells the current call's observer that a step ended.
void ReportCallStep(std::uint64_t done, std::uint64_t total, const std::string& message);

// Where the commands of a call find the service and their installation,
// handed in by whoever runs the call (a host, a test); empty fields keep the
// defaults: the configured service address, the folder of the running
// executable. They hold for the call's own thread only, so calls on other
// threads or in other scopes never see them.
struct CallSettings {
  std::string serviceURL;     // base URL of the service API
  std::string executableDir;  // stands for the running executable's folder
};

// Makes settings those of the commands run on this thread while the object
// lives; the settings in force before come back after.
class CallSettingsScope {
 public:
  explicit CallSettingsScope(CallSettings settings);
  ~CallSettingsScope();
  CallSettingsScope(const CallSettingsScope&) = delete;
  CallSettingsScope& operator=(const CallSettingsScope&) = delete;

 private:
  CallSettings settings_;
  const CallSettings* previous_;
};

// The settings in force on this thread; empty fields when none were given.
const CallSettings& CurrentCallSettings();

}  // namespace vmer::core
