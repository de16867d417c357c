// Modules whose process function calls one unbounded function of a family
// (WATCH_MODE, one of the WATCH_* below), as an author's code would reach
// it on each target, for the realtime watch's tests.
#undef _FORTIFY_SOURCE
#define _FORTIFY_SOURCE 2
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include "PassThrough.h"

#define WATCH_HEAP 1   // an anonymous mapping (mmap; LocalAlloc)
#define WATCH_LOCK 2   // a shared mutex taken (pthread_rwlock_wrlock; AcquireSRWLockExclusive)
#define WATCH_WAIT 3   // a timed condition wait (pthread_cond_clockwait; WaitForMultipleObjectsEx)
#define WATCH_FUTEX 4  // a futex wait made directly (syscall; SleepConditionVariableCS)
// printf compiled fortified, and a gathered write (__printf_chk, writev;
// WriteConsoleA, putchar):
#define WATCH_IO 5
#define WATCH_POLL 6   // a poll of no descriptor (poll; nothing on Windows)
#define WATCH_LOAD 7   // loading a library (nothing on Linux, see the watch; LoadLibraryA)
// The library's operator new called through a pointer the object holds,
// with return addresses of an earlier call left on the stack below (malloc):
#define WATCH_STALE 8

namespace {

// A return address into the module, for leaving on the stack.
uintptr_t g_returnAddress = 0;
__attribute__((noinline)) void keepReturnAddress() {
  g_returnAddress = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
}
// Returns with its frame, below the caller's, full of that return address:
// what the next call's frames leave unwritten still holds it.
__attribute__((noinline)) void leaveReturnAddresses() {
  keepReturnAddress();
  volatile uintptr_t frame[64];
  for (volatile uintptr_t& word : frame) word = g_returnAddress;
}

class Watched : public qntest::PassThrough {
 public:
  using PassThrough::PassThrough;

  void open() override {
    QNModule_base::open();
    setProcessFunction(&Watched::run);
  }

  void QN_CDECL run() {
    unbounded();
    copyInToOut();
  }

 private:
  void* (*volatile m_allocate)(std::size_t) = &::operator new;

  void unbounded() {
    if (WATCH_MODE == WATCH_STALE) {
      leaveReturnAddresses();
      ::operator delete(m_allocate(64));
      return;
    }
#if defined(_WIN32)
    switch (WATCH_MODE) {
      case WATCH_HEAP: LocalFree(LocalAlloc(LMEM_FIXED, 64)); break;
      case WATCH_LOCK: {
        static SRWLOCK lock = SRWLOCK_INIT;
        AcquireSRWLockExclusive(&lock);
        ReleaseSRWLockExclusive(&lock);
        break;
      }
      case WATCH_WAIT: {
        HANDLE event = m_event;
        WaitForMultipleObjectsEx(1, &event, FALSE, 0, FALSE);
        break;
      }
      case WATCH_FUTEX: {
        EnterCriticalSection(&m_section);
        SleepConditionVariableCS(&m_condition, &m_section, 0);
        LeaveCriticalSection(&m_section);
        break;
      }
      case WATCH_IO: {
        DWORD written = 0;
        WriteConsoleA(GetStdHandle(STD_ERROR_HANDLE), "x", 1, &written, nullptr);
        std::putchar('x');
        break;
      }
      case WATCH_LOAD: FreeLibrary(LoadLibraryA("kernel32.dll")); break;
    }
#else
    switch (WATCH_MODE) {
      case WATCH_HEAP: {
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED) munmap(page, 4096);
        break;
      }
      case WATCH_LOCK: {
        std::unique_lock<std::shared_mutex> hold(m_shared);
        break;
      }
      case WATCH_WAIT: {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_condition.wait_for(hold, std::chrono::microseconds(1));
        break;
      }
      case WATCH_FUTEX: {
        // (The word is not 1: the wait returns at once, having asked to wait.)
        syscall(SYS_futex, &m_word, FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
        break;
      }
      case WATCH_IO: {
        std::printf("process %d\n", m_calls++);
        char text[] = "x";
        iovec piece{text, 1};
        m_calls += writev(2, &piece, 1) > 0 ? 1 : 0;
        break;
      }
      case WATCH_POLL: poll(nullptr, 0, 0); break;
    }
#endif
  }

#if defined(_WIN32)
  // Made in open, where nothing is watched.
  struct Waits {
    Waits() { InitializeCriticalSection(&section); }
    ~Waits() {
      DeleteCriticalSection(&section);
      CloseHandle(event);
    }
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CRITICAL_SECTION section;
  };
  Waits m_waits;
  HANDLE& m_event = m_waits.event;
  CRITICAL_SECTION& m_section = m_waits.section;
  CONDITION_VARIABLE m_condition = CONDITION_VARIABLE_INIT;
#else
  std::shared_mutex m_shared;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  int m_word = 0;
  int m_calls = 0;
#endif
};

}  // namespace

QNTEST_EXPORTS(Watched, "Watched", "Calls one unbounded function in process")
