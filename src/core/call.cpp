#include "core/call.hpp"

#include <utility>

namespace vmer::core {
namespace {
thread_local CallControl* current = nullptr;
thread_local const CallSettings* currentSettings = nullptr;
}  // namespace

CallSettingsScope::CallSettingsScope(CallSettings settings)
    : settings_(std::move(settings)), previous_(currentSettings) {
  // Points into this object, so the settings last exactly as long as the scope.
  currentSettings = &settings_;
}

CallSettingsScope::~CallSettingsScope() { currentSettings = previous_; }

const CallSettings& CurrentCallSettings() {
  static const CallSettings none;
  return currentSettings != nullptr ? *currentSettings : none;
}

CurrentCallScope::CurrentCallScope(CallControl& control) : previous_(current) {
  current = &control;
}

CurrentCallScope::~CurrentCallScope() { current = previous_; }

CallControl* CurrentCall() { return current; }

bool CallControl::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  cancelled = true;
  return !irrevocable_;
}

bool CallControl::Irrevocable() {
  std::lock_guard<std::mutex> lock(mu_);
  return irrevocable_;
}

IrrevocableRequest::IrrevocableRequest() {
  CallControl* call = current;
  if (call == nullptr) return;
  std::lock_guard<std::mutex> lock(call->mu_);
  if (call->cancelled.load()) return;
  call->irrevocable_ = true;
  ++call->inFlight_;
  control_ = call;
}

IrrevocableRequest::~IrrevocableRequest() {
  if (control_ == nullptr) return;
  std::lock_guard<std::mutex> lock(control_->mu_);
  --control_->inFlight_;
}

bool CallCancelled() {
  if (current == nullptr || !current->cancelled.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(current->mu_);
  return current->inFlight_ == 0;
}

void ReportCallProgress(std::uint64_t sent, std::uint64_t total) {
  if (current != nullptr && current->progress) current->progress(sent, total);
}

void ReportCallStep(std::uint64_t done, std::uint64_t total, const std::string& message) {
  if (current != nullptr && current->step) current->step(done, total, message);
}

}  // namespace vmer::core
