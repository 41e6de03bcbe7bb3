/*
 * Keeps two pointers per thread, one to the running call and one to its settings. Scope objects
 * set them and put the previous value back on destruction, so scopes nest like a stack and must
 * end in reverse order on the thread that made them.
 */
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

bool CallCancelled() {
  return current != nullptr && current->cancelled.load(std::memory_order_relaxed);
}

void ReportCallProgress(std::uint64_t sent, std::uint64_t total) {
  if (current != nullptr && current->progress) current->progress(sent, total);
}

void ReportCallStep(std::uint64_t done, std::uint64_t total, const std::string& message) {
  if (current != nullptr && current->step) current->step(done, total, message);
}

}  // namespace vmer::core
