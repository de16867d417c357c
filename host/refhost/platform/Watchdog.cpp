/*
 * Runs a callback on its own thread unless the object is destroyed within the time limit; the
 * destructor sets m_stopped under the lock, wakes the thread and joins it.
 */
#include "refhost/Watchdog.h"

#include <chrono>
#include <cstdint>
#include <utility>

namespace refhost {

Watchdog::Watchdog(double seconds, std::function<void()> expire) {
  // Negated so that NaN, like zero or less, starts no thread.
  if (!(seconds > 0)) return;
  const auto limit = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  m_thread = std::thread([this, limit, expire = std::move(expire)] {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_done.wait_for(lock, limit, [this] { return m_stopped; })) return;
    lock.unlock();
    expire();
  });
}

Watchdog::~Watchdog() {
  if (!m_thread.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = true;
  }
  m_done.notify_one();
  m_thread.join();
}

}  // namespace refhost
