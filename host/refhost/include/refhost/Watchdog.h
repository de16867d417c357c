// A time limit for a run: unless destroyed first, `expire` is called on the
// watchdog's own thread once `seconds` have passed, to end the process
// (endProcessNow) with what the run was doing. 0 or less: no limit. The
// tools keep one around each run of a module, which may never return.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace refhost {

class Watchdog {
 public:
  Watchdog(double seconds, std::function<void()> expire);
  // Stops the watch and waits for its thread.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex m_lock;
  std::condition_variable m_done;
  bool m_stopped = false;
  std::thread m_thread;
};

}  // namespace refhost
