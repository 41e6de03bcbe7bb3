#include "core/memory.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vmer::core {
namespace {

std::atomic<void*> reserve{nullptr};

void SpendReserve() {
  if (void* block = reserve.exchange(nullptr)) std::free(block);
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

bool ArmMemoryReserve() noexcept {
  if (reserve.load() != nullptr) return true;
  // Address space only: the pages are never touched, so they cost no memory
  // until the moment they are given back.
  void* block = std::malloc(kMemoryReserveBytes);
  if (block == nullptr) return false;
  void* expected = nullptr;
  if (!reserve.compare_exchange_strong(expected, block)) std::free(block);
  std::set_new_handler(SpendReserve);
  return true;
}

bool MemoryReserveArmed() noexcept { return reserve.load() != nullptr; }

}  // namespace vmer::core
