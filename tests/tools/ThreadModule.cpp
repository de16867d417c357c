// Modules with a thread of their own beside the audio side (THREAD_MODE),
// for what the realtime watch counts as the audio side's:
//   1 worker: correct. A worker started in open allocates, locks, sleeps
//     and writes all the time; process copies "In" to "Out" and only tries
//     the worker's lock, which never waits.
//   2 tail_free: not. Process's last statement frees a block: a jump, not
//     a call, so no return address inside the module is left on the stack.
//   3 posts: correct. Process schedules many events at once; the host's
//     queue grows while it answers, which is the host's work, not the
//     module's.
//   4 stale: not. Process allocates through a function whose lines are the
//     toolchain's and whose frame is unwritten, after a deep recursion left
//     its return addresses there: the call is process's own, not the
//     recursion's, whose return addresses are older than the call.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "PassThrough.h"
#include "ToolchainLike.h"

#define THREAD_WORKER 1
#define THREAD_TAIL_FREE 2
#define THREAD_POSTS 3
#define THREAD_STALE 4

namespace {

class Threaded : public qntest::PassThrough {
 public:
  using PassThrough::PassThrough;
  ~Threaded() override {
    m_stop.store(true);
    if (m_worker.joinable()) m_worker.join();
    std::free(m_spare);
  }

  void open() override {
    QNModule_base::open();
    setProcessFunction(&Threaded::run);
    if (THREAD_MODE != THREAD_WORKER) return;
    // winpthreads makes a mutex's state on its first use, with malloc: that
    // use belongs here, not in process.
    m_lock.lock();
    m_lock.unlock();
    m_worker = std::thread([this] { work(); });
  }

  void QN_CDECL run() {
    copyInToOut();
    if (THREAD_MODE == THREAD_WORKER) {
      // The realtime way to share with a worker: try, never wait.
      if (m_lock.try_lock()) {
        ++m_shared;
        m_lock.unlock();
      }
      return;
    }
    if (THREAD_MODE == THREAD_POSTS) {
      // Each of the first rounds more than the last: the queue grows in
      // the host's answers.
      if (m_round > 64) return;
      for (int32_t k = 0; k < 64 * m_round; ++k) addEvent(SampleClock() + static_cast<uint32_t>(k), EV_TYPE2, k, 0, 0);
      ++m_round;
      return;
    }
    if (THREAD_MODE == THREAD_STALE) {
      m_shared += plant(48);
      qntest::allocateWithAnUnwrittenFrame();  // the allocating call
      __asm__ volatile("");                     // (a call, not the last jump)
      return;
    }
    void* spare = m_spare;
    m_spare = nullptr;
    std::free(spare);  // the last statement: a tail call
  }

 private:
  // Leaves its return addresses down the stack, where the next call's
  // frame will lie. (The barrier keeps it a real recursion.)
  __attribute__((noinline)) static long plant(int depth) {
    volatile int here = depth;
    if (depth <= 0) return here;
    long below = plant(depth - 1);
    __asm__ volatile("" : "+r"(below));
    return below + here;
  }

  void work() {
    while (!m_stop.load()) {
      void* block = std::malloc(256);
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_shared += block != nullptr ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      std::free(block);
      if (FILE* f = std::fopen(kNullFile, "w")) {
        std::fputs("work\n", f);
        std::fclose(f);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

#if defined(_WIN32)
  static constexpr const char* kNullFile = "NUL";
#else
  static constexpr const char* kNullFile = "/dev/null";
#endif
  std::thread m_worker;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  long m_shared = 0;
  int32_t m_round = 1;
  void* m_spare = std::malloc(64);
};

}  // namespace

QNTEST_EXPORTS(Threaded, "Threaded", "A thread of its own beside the audio side")
