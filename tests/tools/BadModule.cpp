// Modules that break the format on purpose, one way each (BAD_MODE), so the
// validator's reports of them can be tested.
#include <cfloat>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNModuleHelpers.h"
#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModule_base.h"
#include "qn_sdk2/QNPin.h"

#define BAD_CRASH 1  // a pin change dereferences null
#define BAD_ABORT 2  // the process function aborts
#define BAD_HANG 3   // GUI opcode 10 never returns
#define BAD_LEAK 4   // every GUI object leaks 64 KiB
#define BAD_LIES 5   // answers what the format forbids
#define BAD_EXIT_MAKE 6   // makeModule ends the process with exit(0)
#define BAD_EXIT_LOAD 7   // loading the library ends the process with exit(0)
#define BAD_QUICK_EXIT 8  // a pin change ends the process with _exit(0)
#define BAD_RECURSE 9     // a pin change recurses until the stack runs out
#define BAD_VIOLATES 10   // a pin change sends requests outside the format
#define BAD_NOISE 11      // bytes that are not UTF-8, 20 MB on stderr, then a crash
#define BAD_HANG_MAKE 12  // makeModule never returns
#define BAD_NO_OBJECTS 13  // makeModule makes nothing
// Sample pins "In" and "Out", processed wrongly:
#define BAD_WRITE_AFTER 14   // writes one sample past its block
#define BAD_WRITE_BEFORE 15  // writes one sample before its buffer
#define BAD_READ_AFTER 16    // reads one sample past its block
#define BAD_DENORMALS 17     // a decay with no floor: denormal output after silence
#define BAD_OWN_HANDLER 26   // its own fault handler ends the process with _exit(0); a pin change crashes
#define BAD_STDCALL 27       // process and event_handler entries that pop their own arguments
#define BAD_CLOBBERS 28      // a process entry that changes registers its caller keeps (ESI, EDI; RBX, R12)
#define BAD_STATIC_PROCESS_INFO 29  // opcode 13 points at a static copy of the member pointer
#define BAD_SLEEPS 30        // every process call takes 300 microseconds, spinning
#define BAD_UNBOUNDED 31     // process allocates, locks, sleeps, prints and opens a file
#define BAD_POLLS 32         // process asks for the sample clock ten million times
#define BAD_SPAMS 34         // a pin change writes 64 MiB to standard error, then aborts if all of it went out, else crashes
#define BAD_LOCALE 35        // loading the library sets a locale with a decimal comma
#define BAD_IGNORES_ABORT 36 // a pin change ignores SIGABRT, then aborts
#define BAD_FORKS 37         // a pin change starts a process that starts one that leaves the group and stays
#define BAD_FLOODS 33        // process schedules an event that schedules two of itself, 3 million times
#define BAD_SLOW_AT_TIMES 38 // every 50th process call takes 300 microseconds, spinning; the others none
#define BAD_LOUD 39          // "In" to "Out", its peaks at 4e6: above 1e6, below 1e7
#define BAD_WRITE_FAR_NAMED 40  // as BAD_WRITE_FAR, its output named with a terminal's escape
#define BAD_WRITE_IN_CLOSE 41   // "In" to "Out"; close writes samples 8195 and -2 of "Out"
#define BAD_WRITES_HALF 42      // writes only the first half of each block of "Out"
// 43 to 48: a process entry that changes one register its caller keeps,
// in the order of the entry check's report (RBX, RBP, R12 to R15; EBX,
// ESI, EDI, EBP, then EBX again).
#define BAD_CLOBBER_0 43
#define BAD_CLOBBER_1 44
#define BAD_CLOBBER_2 45
#define BAD_CLOBBER_3 46
#define BAD_CLOBBER_4 47
#define BAD_CLOBBER_5 48
#define BAD_CLOBBERS_ONE BAD_CLOBBER_0
#define BAD_SETS_DIRECTION 49  // a process entry that returns with the direction flag set
#define BAD_SETS_ROUNDING 50   // a process entry that returns with MXCSR at round-toward-zero, FTZ and DAZ
#define BAD_WRITE_FAR_AFTER 51   // writes 4096 samples past its buffer's end
#define BAD_WRITE_FAR_BEFORE 52  // writes 4096 samples before its buffer's start
#define BAD_ODD_BLOCKS 53        // "In" to "Out" in pairs: in an odd block of more than one, the last sample is 0
#define BAD_PROCESS_INFO_ELSEWHERE 54  // opcode 13 points at another member of each object, not its member pointer
#define BAD_CLOBBERS_DISPATCHER 55  // from open on, the audio dispatcher entry changes EBX or RBX, then does its work
#define BAD_CLOBBERS_EXPORTS 56     // getModuleProperties and makeModule change EBX or RBX, then do their work
#define BAD_BUSY 57                 // every process call takes 100 microseconds, spinning, and never asks for idle
#define BAD_HANGS_IN_PROCESS 58     // "In" to "Out"; the third process call never returns
#define BAD_SHARES_GUI_STATE 59     // a pin change reads the pin the previous change of any GUI object named
#define BAD_IDLE_UNWRITTEN 60       // "In" to "Out" in its first process call; then asks for idle and writes nothing
#define BAD_WRITES_INPUT 61         // "In" to "Out", then "In"'s block as scratch: each sample's low bit flipped
#define BAD_RESIZES_ON_RATE 62      // "In" to "Out" through a delay line it resizes inside process when the rate changes
#define BAD_FORGETS_ITS_LINE 63     // each audio object's open allocates a 1 KiB line that close never frees
#define BAD_WRITE_SCALED 18  // writes one past its block, the input's value times a gain
#define BAD_WRITE_FAR 19     // writes just past its buffer's trailing guard
#define BAD_WRITE_CLOSED 20  // keeps an output buffer and writes into it after close
#define BAD_LATE_BUFFERS 21  // asks for its buffers for the first time inside process
#define BAD_NAN_OUT 22       // NaN output from the peaks of a finite input
#define BAD_HUGE_OUT 23      // FLT_MAX output from the peaks of a finite input
#define BAD_PER_BLOCK 24     // a gain that steps once a block, not once a sample
// Sample output "Out" only:
#define BAD_GENERATOR 25     // an exponential decay with no floor and no input

// A module built for one mode has it in BAD_MODE: the modes this list names,
// which preprocessor lines below tell apart, one whose tests take a module
// target (UNBOUNDED) and one whose tests read the crash's line and caller
// (CRASH: in the shared library the compiler merges its store with
// NOISE's). The others build once, as one library that the build copies to
// qn_bad_<mode>.qnm for each; a copy's mode is the one its file is named
// for (tests/CMakeLists.txt makes the names' table).
#define BAD_ALONE_MODES                                                                                        \
  "CLOBBERS CLOBBER_0 CLOBBER_1 CLOBBER_2 CLOBBER_3 CLOBBER_4 CLOBBER_5 CLOBBERS_DISPATCHER CLOBBERS_EXPORTS " \
  "UNBOUNDED CRASH"
#if defined(BAD_MODE)
#define BAD_BUILT_MODE BAD_MODE
#else
#define BAD_BUILT_MODE 0
#define BAD_MODE (badMode())
#endif

// The SDK's dispatcher entry, for a clobbering entry to jump on to (set in
// open). Reached from assembly: kept, and under its own name.
extern "C" {
#if defined(_WIN32)
__attribute__((used)) QNCallback g_sdkDispatcher = nullptr;
#else
__attribute__((used, visibility("hidden"))) QNCallback g_sdkDispatcher = nullptr;
#endif
}

namespace {

#if BAD_BUILT_MODE == 0
struct NamedMode {
  const char* file;  // qn_bad_<mode>.qnm
  int mode;
};
const NamedMode kNamedModes[] = {
#include "qn_bad_modes.h"
};

// The mode of the copy this is, from its file's name; a file named for no
// mode stops at once, loudly, rather than load as some other mode.
int modeOfFile() {
  char path[4096] = "";
#if defined(_WIN32)
  HMODULE self = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&kNamedModes), &self))
    GetModuleFileNameA(self, path, sizeof path - 1);
#else
  Dl_info self{};
  if (dladdr(&kNamedModes, &self) != 0 && self.dli_fname != nullptr)
    std::snprintf(path, sizeof path, "%s", self.dli_fname);
#endif
  const char* file = path;
  for (const char* c = path; *c != '\0'; ++c)
    if (*c == '/' || *c == '\\') file = c + 1;
  for (const NamedMode& m : kNamedModes)
    if (std::strcmp(file, m.file) == 0) return m.mode;
  std::fprintf(stderr, "BadModule: '%s' is named for no mode\n", path);
  std::abort();
}

// (Asked for first while the library loads.)
int badMode() {
  static const int mode = modeOfFile();
  return mode;
}
#endif

// The modes with the sample pins "In" and "Out".
bool samplePinModes() {
  return (BAD_MODE >= BAD_WRITE_AFTER && BAD_MODE < BAD_GENERATOR) || BAD_MODE == BAD_LOUD ||
         BAD_MODE == BAD_WRITE_FAR_NAMED || BAD_MODE == BAD_WRITE_IN_CLOSE || BAD_MODE == BAD_WRITES_HALF ||
         BAD_MODE == BAD_WRITE_FAR_AFTER || BAD_MODE == BAD_WRITE_FAR_BEFORE || BAD_MODE == BAD_ODD_BLOCKS ||
         BAD_MODE == BAD_HANGS_IN_PROCESS || BAD_MODE == BAD_IDLE_UNWRITTEN || BAD_MODE == BAD_WRITES_INPUT ||
         BAD_MODE == BAD_RESIZES_ON_RATE;
}

volatile int* g_nowhere = nullptr;
#if defined(_WIN32)
const char kNullFile[] = "NUL";
#else
const char kNullFile[] = "/dev/null";
#endif
#if defined(_WIN32)
// The read end of the started process's output, open for the module's
// process's life.
HANDLE g_stayingOutput = nullptr;
#endif

// A process that starts one that stays: on Linux it leaves the process
// group (its own session) and its parent ends, so that only a subreaper
// still sees it; on Windows cmd.exe starting qn_stays.exe (beside the
// module), which stays for seconds. The module waits until qn_stays.exe
// says it runs: under Wine a process still being made as its job is ended
// can be left half made outside the job, waiting for ever and holding the
// test's output open.
void forkAndStay() {
#if defined(_WIN32)
  if (g_stayingOutput != nullptr) return;
  HMODULE self = nullptr;
  char path[MAX_PATH];
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&forkAndStay), &self))
    return;
  const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  std::string command = path;
  command = "cmd.exe /c \"" + command.substr(0, command.find_last_of('\\') + 1) + "qn_stays.exe\"";
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE write = nullptr;
  if (!CreatePipe(&g_stayingOutput, &write, &inherited, 0)) return;
  SetHandleInformation(g_stayingOutput, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdOutput = write;
  start.hStdError = write;
  PROCESS_INFORMATION started{};
  if (CreateProcessA("C:\\windows\\system32\\cmd.exe", &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &start, &started)) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  CloseHandle(write);
  char first = 0;
  DWORD got = 0;
  // Returns at qn_stays.exe's first word, or at once if nothing started.
  ReadFile(g_stayingOutput, &first, 1, &got, nullptr);
#else
  const pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) {
      setsid();
      for (;;) pause();
    }
    _exit(0);
  }
#endif
}

float* g_kept = nullptr;
std::vector<void*>* g_leaked = nullptr;

void spin() {
  for (volatile int k = 0; k >= 0; k = k * 1) {
  }
}

// Runs out of any stack: each frame is kept, and the call through a
// volatile pointer is neither a loop nor seen as endless by the compiler.
int recurse(int depth);
int (*volatile g_recurse)(int) = recurse;
int recurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  return g_recurse(depth + 1) + frame[0];
}

struct ExitAtLoad {
  ExitAtLoad() {
    if (BAD_MODE == BAD_EXIT_LOAD) std::exit(0);
    if (BAD_MODE == BAD_LOCALE) std::setlocale(LC_ALL, "de_DE.UTF-8");
  }
} g_exitAtLoad;

const char* moduleName() { return BAD_MODE == BAD_NOISE ? "Bad \xff\xfe module" : "Bad module"; }

#if defined(__i386__)
#define BAD_STDCALL_ATTRIBUTE __attribute__((stdcall))
#else
#define BAD_STDCALL_ATTRIBUTE
#endif
void BAD_STDCALL_ATTRIBUTE stdcallProcess(void*) {}
void BAD_STDCALL_ATTRIBUTE stdcallEvent(void*, QNTimedEvent*) {}
// Behind the compiler's back, as a hand-written entry would: naked, so
// that no prologue or epilogue of the compiler's (a frame pointer kept at
// -O0) saves or restores the register.
#if defined(__i386__)
#define BAD_CLOBBER(registers) "movl $0x12345678, %" registers "\n\tret"
#elif defined(__x86_64__)
#define BAD_CLOBBER(registers) "movq $0x12345678, %" registers "\n\tret"
#endif
#if BAD_BUILT_MODE == BAD_CLOBBERS && defined(__i386__)
__attribute__((naked)) void QN_CDECL clobberingProcess(void*) {
  __asm__("movl $0x12345678, %esi\n\tmovl $0x9ABCDEF0, %edi\n\tret");
}
#elif BAD_BUILT_MODE == BAD_CLOBBERS && defined(__x86_64__)
__attribute__((naked)) void QN_CDECL clobberingProcess(void*) {
  __asm__("movq $0x12345678, %rbx\n\tmovq $0x9ABCDEF0, %r12\n\tret");
}
#elif BAD_BUILT_MODE > BAD_CLOBBERS_ONE && BAD_BUILT_MODE < BAD_CLOBBERS_ONE + 4 && defined(__i386__)
__attribute__((naked)) void QN_CDECL clobberingProcess(void*) {
#if BAD_BUILT_MODE == BAD_CLOBBERS_ONE + 1
  __asm__(BAD_CLOBBER("esi"));
#elif BAD_BUILT_MODE == BAD_CLOBBERS_ONE + 2
  __asm__(BAD_CLOBBER("edi"));
#else
  __asm__(BAD_CLOBBER("ebp"));
#endif
}
#elif BAD_BUILT_MODE >= BAD_CLOBBERS_ONE && BAD_BUILT_MODE < BAD_CLOBBERS_ONE + 6 && defined(__x86_64__)
__attribute__((naked)) void QN_CDECL clobberingProcess(void*) {
#if BAD_BUILT_MODE == BAD_CLOBBERS_ONE + 1
  __asm__(BAD_CLOBBER("rbp"));
#elif BAD_BUILT_MODE == BAD_CLOBBERS_ONE + 2
  __asm__(BAD_CLOBBER("r12"));
#elif BAD_BUILT_MODE == BAD_CLOBBERS_ONE + 3
  __asm__(BAD_CLOBBER("r13"));
#elif BAD_BUILT_MODE == BAD_CLOBBERS_ONE + 4
  __asm__(BAD_CLOBBER("r14"));
#elif BAD_BUILT_MODE == BAD_CLOBBERS_ONE + 5
  __asm__(BAD_CLOBBER("r15"));
#else
  __asm__(BAD_CLOBBER("rbx"));
#endif
}
#elif defined(__i386__) || defined(__x86_64__)
__attribute__((naked)) void QN_CDECL clobberingProcess(void*) {
#if defined(__i386__)
  __asm__(BAD_CLOBBER("ebx"));
#else
  __asm__(BAD_CLOBBER("rbx"));
#endif
}
#endif
// Entries that change the register, then jump on to the real one (which
// keeps the changed value for its caller). Where the host checks them.
#if (BAD_BUILT_MODE == BAD_CLOBBERS_DISPATCHER || BAD_BUILT_MODE == BAD_CLOBBERS_EXPORTS) && \
    ((defined(_WIN32) && defined(__i386__)) || (defined(__x86_64__) && defined(__linux__)))
#define HAS_CLOBBERING_ENTRIES 1
#if defined(__i386__)
#define BAD_CLOBBER_THEN_JUMP(to) "movl $0x12345678, %ebx\n\tjmp " to
#define BAD_SYMBOL(name) "_" name
#define BAD_HIDDEN
#else
#define BAD_CLOBBER_THEN_JUMP(to) "movq $0x12345678, %rbx\n\tjmp " to
#define BAD_SYMBOL(name) name
#define BAD_HIDDEN __attribute__((visibility("hidden")))
#endif
#if defined(__i386__)
__attribute__((naked)) intptr_t QN_CDECL clobberingDispatcher(void*, int32_t, int32_t, int32_t, void*, float) {
  __asm__(BAD_CLOBBER_THEN_JUMP("*_g_sdkDispatcher"));
}
#else
__attribute__((naked)) intptr_t QN_CDECL clobberingDispatcher(void*, int32_t, int32_t, int32_t, void*, float) {
  __asm__(BAD_CLOBBER_THEN_JUMP("*g_sdkDispatcher(%rip)"));
}
#endif
#endif
void QN_CDECL flaggingProcess(void*) {
  if (BAD_MODE == BAD_SETS_DIRECTION) __asm__ volatile("std" ::: "memory");
  if (BAD_MODE == BAD_SETS_ROUNDING) {
    // Round toward zero (bits 13-14), flush to zero (15), denormals are zero (6).
    const unsigned control = 0x1F80u | 0x6000u | 0x8000u | 0x0040u;
    __asm__ volatile("ldmxcsr %0" : : "m"(control) : "memory");
  }
}

class BadAudio : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;
  void open() override {
    // A buffer kept from a closed object, written when the next one opens.
    if (BAD_MODE == BAD_WRITE_CLOSED && g_kept != nullptr) g_kept[0] = 1.0f;
    if (BAD_MODE != BAD_LATE_BUFFERS) QNModule_base::open();
    setProcessFunction(&BadAudio::run);
    if (BAD_MODE == BAD_FORGETS_ITS_LINE) m_forgotten = new float[256]();
    if (BAD_MODE == BAD_RESIZES_ON_RATE) {
      m_rate = getSampleRate();
      m_line.assign(static_cast<std::size_t>(m_rate / 100.0f) + 1, 0.0f);
    }
    if (BAD_MODE == BAD_STDCALL) {
      getRecord()->process = reinterpret_cast<QNProcessEntry>(&stdcallProcess);
      getRecord()->event_handler = reinterpret_cast<QNEventEntry>(&stdcallEvent);
    }
    if (BAD_MODE == BAD_CLOBBERS || (BAD_MODE >= BAD_CLOBBERS_ONE && BAD_MODE < BAD_CLOBBERS_ONE + 6))
      getRecord()->process = &clobberingProcess;
    if (BAD_MODE == BAD_SETS_DIRECTION || BAD_MODE == BAD_SETS_ROUNDING) getRecord()->process = &flaggingProcess;
#if defined(HAS_CLOBBERING_ENTRIES)
    if (BAD_MODE == BAD_CLOBBERS_DISPATCHER && getRecord()->dispatcher != &clobberingDispatcher) {
      g_sdkDispatcher = getRecord()->dispatcher;
      getRecord()->dispatcher = &clobberingDispatcher;
    }
#endif
  }
  void close() override {
    if (BAD_MODE == BAD_WRITE_IN_CLOSE && m_out != nullptr) {
      m_out[8192 + 3] = 1.0f;
      m_out[-2] = 1.0f;
    }
    QNModule_base::close();
  }
  bool getPinProperties(int32_t index, QNPinProperties* p) override {
    if (BAD_MODE == BAD_GENERATOR) {
      static const QNPinRow kOut[] = {{"Out", DR_OUT, DT_FSAMPLE, 0}};
      return qnDescribePin(kOut, 1, index, p);
    }
    if (samplePinModes()) {
      static const QNPinRow kSamplePins[] = {
          {"In", DR_IN, DT_FSAMPLE, 0},
          {BAD_MODE == BAD_WRITE_FAR_NAMED ? "Out\x1b]0;owned\x07" : "Out", DR_OUT, DT_FSAMPLE, 0}};
      return qnDescribePin(kSamplePins, 2, index, p);
    }
    if (BAD_MODE == BAD_SHARES_GUI_STATE) {
      static const QNPinRow kGuiPins[] = {{"A", DR_IN, DT_INT32, IO_UI_COMMUNICATION},
                                          {"B", DR_IN, DT_INT32, IO_UI_COMMUNICATION},
                                          {"C", DR_IN, DT_INT32, IO_UI_COMMUNICATION}};
      return qnDescribePin(kGuiPins, 3, index, p);
    }
    static const std::string longName(300, 'n');
    if (BAD_MODE == BAD_NOISE && index == 1) {
      p->name = longName.c_str();
      p->direction = DR_OUT;
      p->datatype = DT_BOOL;
      p->flags = IO_UI_COMMUNICATION;
      return true;
    }
    if (index != 0 && !(BAD_MODE == BAD_LIES && index == 5)) return false;
    p->name = BAD_MODE == BAD_NOISE ? "Pin \xc3(\x01" : "Pin";
    p->direction = DR_IN;
    p->datatype = DT_FLOAT;
    p->flags = IO_UI_COMMUNICATION;
    return true;
  }
  intptr_t dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) override {
    if (BAD_MODE == BAD_LIES && opcode == 4) return 1;
    if (BAD_MODE == BAD_STATIC_PROCESS_INFO && opcode == MOD_GET_PROCESS_INFO) {
      // The right words, in the wrong place: one copy for every object.
      static unsigned char copy[32];
      QNProcessInfo* info = getProcessInfo();
      std::memcpy(copy, info->location, static_cast<std::size_t>(info->size));
      info->location = copy;
      return reinterpret_cast<intptr_t>(info);
    }
    if (BAD_MODE == BAD_PROCESS_INFO_ELSEWHERE && opcode == MOD_GET_PROCESS_INFO) {
      // In each object, at the same place in each: but not what the record
      // calls.
      QNProcessInfo* info = getProcessInfo();
      info->location = m_elsewhere;
      return reinterpret_cast<intptr_t>(info);
    }
    return QNModule_base::dispatcher(opcode, index, value, ptr, opt);
  }
  void QN_CDECL run() {
    if (BAD_MODE == BAD_ABORT) std::abort();
    if (BAD_MODE == BAD_SLEEPS || BAD_MODE == BAD_BUSY || (BAD_MODE == BAD_SLOW_AT_TIMES && ++m_calls % 50 == 0)) {
      // Spinning, not sleeping: a sleep may come back early (or never start)
      // below the system's timer tick.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(BAD_MODE == BAD_BUSY ? 100 : 300);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    if (BAD_MODE == BAD_HANGS_IN_PROCESS && ++m_calls == 3) spin();
    if (BAD_MODE == BAD_UNBOUNDED) unbounded();
    if (BAD_MODE == BAD_POLLS)
      for (int k = 0; k < 10000000; ++k) SampleClock();
    if (BAD_MODE == BAD_FLOODS) callAt(SampleClock(), &BadAudio::flood);
    if (samplePinModes() || BAD_MODE == BAD_GENERATOR) {
      samples();
      return;
    }
    if (BAD_MODE != BAD_BUSY) callHost(HOST_IDLE);
  }

 private:
  void QN_CDECL flood() {
    // Past the host's million pending events, then no more: a flood that
    // never stops is a question of time, not of memory.
    static int scheduled = 0;
    if (scheduled > 3000000) return;
    scheduled += 2;
    callAt(SampleClock(), &BadAudio::flood);
    callAt(SampleClock(), &BadAudio::flood);
  }

  // Everything a process function must not do, once each.
  static void unbounded() {
    std::vector<int> grown;
    grown.push_back(1);
    void* block = std::malloc(64);
    std::free(block);
    static std::mutex lock;
    lock.lock();
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("process %d\n", grown[0]);
    if (FILE* f = std::fopen(kNullFile, "r")) std::fclose(f);
  }

  void samples() {
    if (BAD_MODE == BAD_GENERATOR) {
      float* out = findPin(0) != nullptr ? findPin(0)->getSamples() : nullptr;
      for (int32_t k = 0; out != nullptr && k < getBlockSize(); ++k) {
        out[k] = m_state;
        m_state = 0.995f * m_state;
      }
      return;
    }
    float* in = nullptr;
    float* out = nullptr;
    if (BAD_MODE == BAD_LATE_BUFFERS && callHost(HOST_PIN_COUNT) >= 2) {
      in = reinterpret_cast<float*>(callHost(HOST_PIN_BUFFER, 0));
      out = reinterpret_cast<float*>(callHost(HOST_PIN_BUFFER, 1));
    } else if (findPin(0) != nullptr && findPin(1) != nullptr) {
      in = findPin(0)->getSamples();
      out = findPin(1)->getSamples();
    }
    const int32_t n = getBlockSize();
    if (in == nullptr || out == nullptr || n <= 0) return;
    if (BAD_MODE == BAD_WRITE_SCALED) {
      for (int32_t k = 0; k <= n; ++k) out[k] = in[k] * 0.5f;
      return;
    }
    if (BAD_MODE == BAD_NAN_OUT || BAD_MODE == BAD_HUGE_OUT || BAD_MODE == BAD_LOUD) {
      const float peak = BAD_MODE == BAD_NAN_OUT   ? std::numeric_limits<float>::quiet_NaN()
                         : BAD_MODE == BAD_LOUD ? 4.0e6f
                                                : FLT_MAX;
      for (int32_t k = 0; k < n; ++k) out[k] = in[k] > 0.45f ? peak : in[k];
      return;
    }
    if (BAD_MODE == BAD_ODD_BLOCKS) {
      // Right in blocks of 1 and of any even size: only a later partition
      // of the block-size check tells.
      if (n == 1) out[0] = in[0];
      for (int32_t k = 0; k + 1 < n; k += 2) out[k] = in[k], out[k + 1] = in[k + 1];
      if (n > 1 && n % 2 == 1) out[n - 1] = 0.0f;
      return;
    }
    if (BAD_MODE == BAD_WRITES_HALF) {
      for (int32_t k = 0; k < n / 2; ++k) out[k] = in[k];
      return;
    }
    if (BAD_MODE == BAD_IDLE_UNWRITTEN && m_wroteOnce) {
      callHost(HOST_IDLE);
      return;
    }
    m_wroteOnce = true;
    if (BAD_MODE == BAD_RESIZES_ON_RATE && getSampleRate() != m_rate) {
      m_rate = getSampleRate();
      m_line.assign(static_cast<std::size_t>(m_rate / 100.0f) + 1, 0.0f);
    }
    if (BAD_MODE == BAD_WRITES_INPUT) {
      // (Flipped, not cleared: a cleared sample that was fed 0 is no write
      // the host can see, and which sample comes first would follow the seed.)
      for (int32_t k = 0; k < n; ++k) {
        out[k] = in[k];
        uint32_t bits;
        std::memcpy(&bits, &in[k], sizeof bits);
        bits ^= 1u;
        std::memcpy(&in[k], &bits, sizeof bits);
      }
      return;
    }
    if (BAD_MODE == BAD_PER_BLOCK) {
      m_gain = m_gain * 0.999f;
      for (int32_t k = 0; k < n; ++k) out[k] = in[k] * m_gain;
      return;
    }
    if (BAD_MODE == BAD_WRITE_FAR || BAD_MODE == BAD_WRITE_FAR_NAMED) out[8192 + 16] = 1.0f;
    if (BAD_MODE == BAD_WRITE_FAR_AFTER) out[8192 + 4096] = 1.0f;
    if (BAD_MODE == BAD_WRITE_FAR_BEFORE) out[-4096] = 1.0f;
    if (BAD_MODE == BAD_WRITE_CLOSED) g_kept = out;
    m_out = out;
    for (int32_t k = 0; k < n; ++k) {
      // y = x + 0.9 y: silence after a signal decays through the denormals.
      m_state = in[k] + 0.9f * m_state;
      out[k] = BAD_MODE == BAD_READ_AFTER ? 0.5f * (in[k] + in[k + 1]) : m_state;
    }
    if (BAD_MODE == BAD_WRITE_AFTER) out[n] = 1.0f;
    if (BAD_MODE == BAD_WRITE_BEFORE) out[-1] = 1.0f;
  }
  volatile float m_state = BAD_MODE == BAD_GENERATOR ? 1.0f : 0.0f;
  float m_gain = 1.0f;
  bool m_wroteOnce = false;
  float m_rate = 0.0f;        // the rate m_line was made for
  std::vector<float> m_line;  // made in open, for that rate
  unsigned m_calls = 0;
  float* m_out = nullptr;  // the output buffer of the latest block
  float* m_forgotten = nullptr;  // BAD_FORGETS_ITS_LINE's, never freed
  void* m_elsewhere[4] = {this, this, this, this};
};

class BadGui : public QNGUI_base {
 public:
  BadGui(QNCallback host, intptr_t handle) noexcept : QNGUI_base(host, handle) {
    if (BAD_MODE == BAD_LEAK) {
      if (g_leaked == nullptr) g_leaked = new std::vector<void*>();
      void* block = std::malloc(64 * 1024);
      if (block != nullptr) {
        static_cast<volatile char*>(block)[0] = 1;
        for (int k = 0; k < 64 * 1024; k += 4096) static_cast<volatile char*>(block)[k] = 1;
        g_leaked->push_back(block);
      }
    }
  }
  void initialise(bool) override {
    if (BAD_MODE == BAD_NOISE) getPin(0).setValueFloat(1.0f);
  }
  void onGuiPinValueChanged(QNGuiPin& pin) override {
    if (BAD_MODE == BAD_OWN_HANDLER) {
      std::signal(SIGSEGV, [](int) { _exit(0); });
      *g_nowhere = pin.getIndex();
    }
    if (BAD_MODE == BAD_CRASH) *g_nowhere = pin.getIndex();
    if (BAD_MODE == BAD_SHARES_GUI_STATE) {
      static int32_t previous = 0;  // one for all objects: the fault
      (void)getPin(previous).getValueInt();
      previous = pin.getIndex();
    }
    if (BAD_MODE == BAD_FORKS) forkAndStay();
    if (BAD_MODE == BAD_IGNORES_ABORT) {
      std::signal(SIGABRT, SIG_IGN);
      std::abort();
    }
    if (BAD_MODE == BAD_SPAMS) {
      static const std::string chunk(1 << 20, 'e');
      std::size_t written = 0;
      for (int k = 0; k < 64; ++k) written += std::fwrite(chunk.data(), 1, chunk.size(), stderr);
      if (written == 64 * chunk.size()) std::abort();
      *g_nowhere = pin.getIndex();
    }
    if (BAD_MODE == BAD_QUICK_EXIT) _exit(0);
    if (BAD_MODE == BAD_RECURSE) recurse(pin.getIndex());
    if (BAD_MODE == BAD_VIOLATES) {
      getPin(-5).setValueInt(1);
      getPin(INT_MAX).setValueInt(1);
      callHost(GUI_HOST_READ_PIN_VALUE, 99999, 0, nullptr);
      for (int32_t opcode : {777, 12345, INT_MIN}) callHost(opcode);
    }
    if (BAD_MODE == BAD_NOISE) {
      const std::string line(20 * 1024 * 1024, 'x');
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
      *g_nowhere = pin.getIndex();
    }
  }
  bool onGuiOpcode10() override {
    if (BAD_MODE == BAD_HANG) spin();
    return false;
  }
};

}  // namespace

extern "C" {

#if defined(HAS_CLOBBERING_ENTRIES) && BAD_BUILT_MODE == BAD_CLOBBERS_EXPORTS
#define BAD_DESCRIBE describeModule
#define BAD_MAKE makeTheModule
#define BAD_EXPORT BAD_HIDDEN __attribute__((used))
BAD_EXPORT int32_t QN_CDECL describeModule(int32_t, QNModuleProperties*);
BAD_EXPORT void* QN_CDECL makeTheModule(int32_t, int32_t, QNCallback, intptr_t);
QN_EXPORT __attribute__((naked)) int32_t QN_CDECL getModuleProperties(int32_t, QNModuleProperties*) {
  __asm__(BAD_CLOBBER_THEN_JUMP(BAD_SYMBOL("describeModule")));
}
QN_EXPORT __attribute__((naked)) void* QN_CDECL makeModule(int32_t, int32_t, QNCallback, intptr_t) {
  __asm__(BAD_CLOBBER_THEN_JUMP(BAD_SYMBOL("makeTheModule")));
}
#else
#define BAD_DESCRIBE getModuleProperties
#define BAD_MAKE makeModule
#define BAD_EXPORT QN_EXPORT
#endif

BAD_EXPORT int32_t QN_CDECL BAD_DESCRIBE(int32_t index, QNModuleProperties* p) {
  if (index != 0 && BAD_MODE != BAD_LIES) return 0;
  p->name = moduleName();
  p->id = moduleName();
  // (A terminal's escape that would set its title, ended by BEL.)
  p->about = BAD_MODE == BAD_NOISE ? "\x1b]0;owned\x07" "Breaks the format on purpose" : "Breaks the format on purpose";
  p->sdk_version = QN_SDK_VERSION;
  return 1;
}

BAD_EXPORT void* QN_CDECL BAD_MAKE(int32_t index, int32_t type, QNCallback host, intptr_t host_handle) {
  if (BAD_MODE == BAD_EXIT_MAKE) std::exit(0);
  if (BAD_MODE == BAD_HANG_MAKE) spin();
  if (BAD_MODE == BAD_NO_OBJECTS) return nullptr;
  return qnMakeModule<BadAudio, BadGui>(index, type, host, host_handle);
}

}  // extern "C"
