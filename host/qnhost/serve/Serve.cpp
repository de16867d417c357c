#include "Serve.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "BenchProcess.h"
#include "BenchRules.h"
#include "Script.h"
#include "refhost/ExitStatus.h"
#include "refhost/Files.h"
#include "refhost/OptionTable.h"
#include "refhost/Text.h"

namespace qnhost {

extern const char kBenchPage[];
extern const std::size_t kBenchPageSize;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A number after `key` in a message (its first occurrence), or `otherwise`.
double numberAfter(const std::string& json, const std::string& key, double otherwise) {
  const std::size_t at = json.find(key);
  if (at == std::string::npos) return otherwise;
  return std::strtod(json.c_str() + at + key.size(), nullptr);
}

// The messages every page sees, in order. A page that connects gets the
// module's description and the latest messages, then each new one. Thread
// safe: the driver publishes, each page's stream reads.
class Hub {
 public:
  void publish(std::string message) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_recent.push_back(std::move(message));
      if (m_recent.size() > kKept) m_recent.pop_front(), ++m_first;
    }
    m_changed.notify_all();
  }
  // The module's description, published as well.
  void publishHello(const std::string& hello) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_hello = hello;
      m_helloAt = m_first + m_recent.size();
    }
    publish(hello);
  }
  // The cursor a new page starts at, with what it is sent first.
  uint64_t join(std::vector<std::string>& first) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t from = m_recent.size() > kReplayed ? m_recent.size() - kReplayed : 0;
    if (!m_hello.empty() && m_helloAt < m_first + from) first.push_back(m_hello);
    for (std::size_t k = from; k < m_recent.size(); ++k) first.push_back(m_recent[k]);
    return m_first + m_recent.size();
  }
  // Messages from `cursor` on, waiting up to `most` for one; false once
  // the server stops.
  bool take(uint64_t& cursor, std::vector<std::string>& out, std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, most, [&] { return m_stopped || cursor < m_first + m_recent.size(); });
    if (m_stopped) return false;
    if (cursor < m_first) cursor = m_first;  // a page too slow to keep up loses the oldest
    for (; cursor < m_first + m_recent.size(); ++cursor) out.push_back(m_recent[static_cast<std::size_t>(cursor - m_first)]);
    return true;
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopped = true;
    }
    m_changed.notify_all();
  }

 private:
  static constexpr std::size_t kKept = 4096;
  static constexpr std::size_t kReplayed = 200;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_recent;
  uint64_t m_first = 0;  // the number of m_recent's first message
  std::string m_hello;
  uint64_t m_helloAt = 0;  // its number
  bool m_stopped = false;
};

// The module's copy of qnhost and the one thread that talks to it: the
// page's commands and the bench's own audio runs, one at a time, so the
// module is never driven twice at once whatever pages are open.
class Bench {
 public:
  Bench(std::string module, std::vector<std::string> setup) : m_module(std::move(module)), m_setup(std::move(setup)) {}
  ~Bench() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
      if (m_killable != nullptr) m_killable->kill();  // a hung module holds the driver
    }
    m_wake.notify_all();
    if (m_driver.joinable()) m_driver.join();
    if (m_watch.joinable()) m_watch.join();
    m_hub.stop();
  }
  Hub& hub() { return m_hub; }
  void begin() {
    m_driver = std::thread([this] { drive(); });
    m_watch = std::thread([this] { watch(); });
  }

  // A command for the module, and what the scenario records of it (empty:
  // nothing).
  void queue(const std::string& line, const std::string& recordAs) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back({line, recordAs});
    }
    m_wake.notify_all();
  }
  void audio(bool on) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (on && !m_audio) m_audioStart = Clock::now(), m_audioRun = 0;
      m_audio = on;
    }
    m_wake.notify_all();
  }
  // A new copy; a hung one is ended first, which frees the driver.
  void restart() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_restart = true;
      m_queue.clear();
      if (m_killable != nullptr) m_killable->kill();
    }
    m_wake.notify_all();
  }
  std::string scenario() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recorder.scenario(fileName(m_module));
  }

 private:
  struct Queued {
    std::string line;
    std::string recordAs;
  };
  // Audio runs in blocks of this many samples, kept this far ahead of the
  // real time that has passed since it was turned on.
  static constexpr uint64_t kChunk = 2048;
  static constexpr double kLeadSeconds = 0.2;
  // A command unanswered this long is said to be so.
  static constexpr double kBusySeconds = 2.0;

  // A command the copy has not answered for a while is said, each second,
  // so that the page can offer a restart.
  void watch() {
    while (true) {
      std::string busy;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(500), [&] { return m_stopping; });
        if (m_stopping) return;
        const double seconds = m_running.empty() ? 0.0 : secondsSince(m_runningSince);
        if (seconds >= kBusySeconds)
          busy = "{\"busy\":{\"command\":" + jsonString(m_running) + ",\"seconds\":" +
                 std::to_string(static_cast<int>(seconds)) + "}}";
      }
      if (!busy.empty()) m_hub.publish(busy);
    }
  }

  static std::string fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  void startChild() {
    std::string error;
    m_child = BenchProcess::start({"serve", "--child", m_module}, error);
    m_alive = m_child != nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_killable = m_child.get();
    }
    if (!m_alive) {
      m_hub.publish("{\"ended\":{\"how\":" + jsonString(error) + "}}");
      return;
    }
    BenchProcess* child = m_child.get();
    m_said.clear();
    m_errors = std::thread([this, child] {
      std::string line;
      while (child->readErrorLine(line)) {
        const std::string text = printableText(clipped(line, 400));
        {
          std::lock_guard<std::mutex> lock(m_saidMutex);
          m_said.push_back(text);
          if (m_said.size() > kSaid) m_said.pop_front();
        }
        m_hub.publish("{\"stderr\":" + jsonString(text) + "}");
      }
    });
    relayUntilDone();  // the description and the start's calls
  }

  // Ends the copy if it still runs, and lets it go.
  void endChild() {
    if (m_child == nullptr) return;
    m_child->kill();
    ended();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_killable = nullptr;
    }
    m_child.reset();
  }

  // How the copy ended and the last it wrote to standard error (the
  // module's crash line, the command it was running).
  void publishEnd(const std::string& how) {
    std::string said;
    {
      std::lock_guard<std::mutex> lock(m_saidMutex);
      for (const std::string& line : m_said) said += (said.empty() ? "" : ",") + jsonString(line);
    }
    m_hub.publish("{\"ended\":{\"how\":" + jsonString(how) + ",\"said\":[" + said + "]}}");
  }

  // The copy's messages to the pages up to a command's end (its "done",
  // which carries the rate); false when the copy ended first.
  bool relayUntilDone() {
    std::string line;
    while (m_child->readLine(line)) {
      const bool hello = line.rfind("{\"hello\":", 0) == 0, done = line.rfind("{\"done\":", 0) == 0;
      if (hello || done) m_rate = numberAfter(line, "\"rate\":", m_rate);
      if (hello) m_hub.publishHello(line);
      else m_hub.publish(line);
      if (done) return true;
    }
    return ended();
  }

  // Runs one command in the copy; false when the copy ended on the way.
  bool run(const std::string& command) {
    if (!m_alive || !m_child->writeLine(command)) return ended();
    running(command);
    const bool answered = relayUntilDone();
    running("");
    return answered;
  }
  void running(const std::string& command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = command;
    m_runningSince = Clock::now();
  }

  // The copy's end, however it came: how, and its last words, to the
  // pages; the audio stops. Once a copy. Answers false, for run.
  bool ended() {
    if (m_child == nullptr || !m_alive) return false;
    const std::string how = m_child->wait();
    if (m_errors.joinable()) m_errors.join();
    publishEnd(how);
    m_alive = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_audio = false;
    return false;
  }

  // A new copy with the set-up run, which a new recording begins with.
  void startSession(Clock::time_point start) {
    startChild();
    for (const std::string& line : m_setup) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_recorder.command(line, secondsSince(start));
      }
      if (!run(line)) break;
    }
  }

  void drive() {
    const Clock::time_point start = Clock::now();
    startSession(start);
    while (true) {
      Queued next{"", ""};
      bool audioDue = false;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto due = [&] {
          return m_audio && static_cast<double>(m_audioRun) < (secondsSince(m_audioStart) + kLeadSeconds) * m_rate;
        };
        m_wake.wait_for(lock, std::chrono::milliseconds(5),
                        [&] { return m_stopping || m_restart || !m_queue.empty() || due(); });
        if (m_stopping) break;
        if (m_restart) {
          m_restart = false;
          m_audio = false;
          m_recorder.clear();
          lock.unlock();
          endChild();
          startSession(start);
          continue;
        }
        if (!m_queue.empty()) {
          next = m_queue.front();
          m_queue.pop_front();
        } else {
          audioDue = due();
        }
      }
      if (!next.line.empty()) {
        if (!m_alive) continue;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          if (!next.recordAs.empty()) m_recorder.command(next.recordAs, secondsSince(start));
        }
        run(next.line);
      } else if (audioDue && m_alive) {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_recorder.samples(kChunk);
          m_audioRun += kChunk;
        }
        run("samples " + std::to_string(kChunk));
      }
    }
    if (m_alive) m_child->writeLine("quit");
    endChild();
  }

  const std::string m_module;
  const std::vector<std::string> m_setup;
  Hub m_hub;
  // Of the driver thread alone.
  std::unique_ptr<BenchProcess> m_child;
  std::thread m_errors;
  bool m_alive = false;
  // The copy's latest lines on standard error, from its reader thread.
  static constexpr std::size_t kSaid = 8;
  std::mutex m_saidMutex;
  std::deque<std::string> m_said;
  double m_rate = 44100.0;
  // Shared with the server's threads, under m_mutex.
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Queued> m_queue;
  Recorder m_recorder;
  bool m_audio = false, m_restart = false, m_stopping = false;
  Clock::time_point m_audioStart;
  uint64_t m_audioRun = 0;
  // The copy while it runs (to end a hung one from here), and the command
  // it has not answered yet, since when.
  BenchProcess* m_killable = nullptr;
  std::string m_running;
  Clock::time_point m_runningSince;
  std::thread m_driver, m_watch;
};

// The largest WAV file a page may send.
constexpr std::size_t kMostWavBytes = std::size_t{64} << 20;

// A chosen file's name as the scenario says it: its last part, with no
// quote, separator or control character.
std::string wavName(const std::string& given) {
  const std::size_t slash = given.find_last_of("/\\");
  std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '#' || c == 0x7f) c = '_';
  if (name.empty() || name == "." || name == "..") name = "chosen.wav";
  return clipped(name, 120);
}

// The files pages sent, in a folder of the bench's own that goes with it.
class Uploads {
 public:
  // (A name of its own, not the token's: the folder's name is anyone's to read.)
  Uploads() {
    std::error_code e;
    m_folder = std::filesystem::temp_directory_path(e) / ("qnhost-bench-" + newToken().substr(0, 16));
  }
  ~Uploads() {
    std::error_code e;
    if (m_made) std::filesystem::remove_all(m_folder, e);
  }
  // Where `bytes` now are (with forward slashes on every system, which the
  // scenario's quoted file takes as they are); empty and why on failure.
  std::string keep(const std::string& bytes, std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::error_code e;
    if (!m_made) {
      // A new folder, never one that was there: nobody else's files.
      m_made = std::filesystem::create_directory(m_folder, e);
      // The files are the user's alone (the folder made empty, then closed
      // to others before any is written).
      if (m_made) std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, e);
      if (!m_made || e) {
        error = "cannot make a folder for the file";
        return std::string();
      }
    }
    const std::filesystem::path path = m_folder / (std::to_string(++m_count) + ".wav");
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      error = "cannot keep the file";
      return std::string();
    }
    return path.generic_u8string();
  }

 private:
  std::mutex m_mutex;
  std::filesystem::path m_folder;
  bool m_made = false;
  int m_count = 0;
};

std::atomic<bool> g_stop{false}, g_served{false};
void onStop(int) { g_stop.store(true); }

int badInput(std::ostream& err, const std::string& message) {
  err << "qnhost: " << message << "\n";
  return kExitBadInput;
}

// What serve's command line says. --child is the server's, to start the
// copy that runs the module.
struct ServeArgs {
  int port = 0;
  bool open = false, child = false;
  std::string setupPath;
};

const refhost::Option<ServeArgs> kServeOptions[] = {
    {{"--port", "N", nullptr, true, false},
     [](ServeArgs& a, const std::string* v) -> std::string {
       uint64_t number = 0;
       if (v == nullptr || !parseWholeNumber(*v, 0, 65535, number))
         return "--port takes a port number from 0 (any free one) to 65535";
       a.port = static_cast<int>(number);
       return "";
     }},
    {{"--open", nullptr, nullptr, true, false},
     [](ServeArgs& a, const std::string*) -> std::string { return a.open = true, ""; }},
    {{"--setup", "SCRIPT", nullptr, true, false},
     [](ServeArgs& a, const std::string* v) -> std::string {
       if (v == nullptr) return "--setup needs a script";
       a.setupPath = *v;
       return "";
     }},
    {{"--child", nullptr, nullptr, false, false},
     [](ServeArgs& a, const std::string*) -> std::string { return a.child = true, ""; }},
};

}  // namespace

std::vector<refhost::OptionText> serveOptions() { return refhost::optionTexts(kServeOptions); }

int serve(std::ostream& out, std::ostream& err, const std::vector<std::string>& args) {
  ServeArgs parsed;
  std::vector<std::string> positional;
  const std::string problem = refhost::parseOptions(args, kServeOptions, parsed, positional, " for serve");
  if (!problem.empty()) return badInput(err, problem);
  if (positional.size() > 1) return badInput(err, "serve takes one module");
  if (positional.empty()) {
    std::string usage = refhost::wrapUsage("usage: qnhost serve ", refhost::usageOptions(serveOptions()) + " FILE.qnm");
    usage.pop_back();  // badInput ends the line
    return badInput(err, usage);
  }
  std::string module = positional[0];
  int port = parsed.port;
  const bool open = parsed.open, child = parsed.child;
  const std::string& setupPath = parsed.setupPath;
  if (child) return benchChild(out, module);
  // What cannot be loaded is refused here, before anything listens: the
  // copy gets the full path of a file that may go to the loader.
  {
    std::string full, error;
    if (!checkModuleFile(module, full, error)) return badInput(err, error);
    module = full;
  }

  // The set-up's commands, checked as the page's are before any runs.
  std::vector<std::string> setup;
  if (!setupPath.empty()) {
    std::string text, error;
    if (!readScriptFile(setupPath, text, error)) return badInput(err, error);
    try {
      forEachCommand(text, nullptr, [&](const Command& c) {
        bool recorded = false;
        std::string why;
        if (!vetCommand(c.text, recorded, why)) throw ScriptError(c.line, why);
        if (recorded) setup.push_back(c.text);
      });
    } catch (const ScriptError& e) {
      return badInput(err, setupPath + ":" + std::to_string(e.line) + ": " + e.what());
    }
  }

  httplib::Server server;
  BenchAccess access;
  access.token = newToken();
  port = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (port <= 0) return badInput(err, "cannot listen on 127.0.0.1" + std::string(port < 0 ? " at that port" : ""));
  access.port = port;

  Uploads uploads;
  Bench bench(module, setup);
  server.set_pre_routing_handler([&access](const httplib::Request& request, httplib::Response& response) {
    std::string why;
    const std::string query = request.has_param("token") ? request.get_param_value("token") : std::string();
    if (requestAllowed(access, request.get_header_value("Host"), request.get_header_value("Origin"),
                       request.get_header_value("Cookie"), query, why))
      return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    response.set_content(why + "\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
  });
  server.Get("/", [&access](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", tokenCookie(access));
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:");
    response.set_content(std::string(kBenchPage, kBenchPageSize), "text/html; charset=utf-8");
  });
  server.Get("/events", [&bench](const httplib::Request&, httplib::Response& response) {
    auto pending = std::make_shared<std::vector<std::string>>();
    auto cursor = std::make_shared<uint64_t>(bench.hub().join(*pending));
    response.set_chunked_content_provider("text/event-stream", [&bench, pending, cursor](std::size_t, httplib::DataSink& sink) {
      if (pending->empty() && !bench.hub().take(*cursor, *pending, std::chrono::milliseconds(1000))) return false;
      std::string text = pending->empty() ? std::string(": still here\n\n") : std::string();
      for (const std::string& m : *pending) text += "data: " + m + "\n\n";
      pending->clear();
      return sink.write(text.data(), text.size());
    });
  });
  server.Post("/command", [&bench](const httplib::Request& request, httplib::Response& response) {
    bool recorded = false;
    std::string why;
    if (!vetCommand(request.body, recorded, why)) {
      response.status = 400;
      response.set_content(why + "\n", "text/plain; charset=utf-8");
      return;
    }
    bench.queue(request.body, recorded ? request.body : std::string());
    response.set_content("queued\n", "text/plain");
  });
  // A WAV file chosen in the page: kept in the bench's own folder under a
  // name of the server's, and recorded under its own name (beside the saved
  // scenario, the replay finds it there).
  server.set_payload_max_length(kMostWavBytes);
  // A page's idle connection holds the server's stop no longer than this.
  server.set_keep_alive_timeout(1);
  server.Post("/wav", [&bench, &uploads](const httplib::Request& request, httplib::Response& response) {
    const std::string pin = request.has_param("pin") ? request.get_param_value("pin") : std::string();
    if (pin.empty() || pin.size() > 4 || pin.find_first_not_of("0123456789") != std::string::npos) {
      response.status = 400;
      response.set_content("which pin?\n", "text/plain");
      return;
    }
    std::string error;
    const std::string path = uploads.keep(request.body, error);
    if (path.empty()) {
      response.status = 500;
      response.set_content(error + "\n", "text/plain");
      return;
    }
    const std::string name = wavName(request.has_param("name") ? request.get_param_value("name") : std::string());
    bench.queue("fill " + pin + " wav \"" + path + "\"", "fill " + pin + " wav \"" + name + "\"");
    response.set_content("queued\n", "text/plain");
  });
  server.Post("/audio", [&bench](const httplib::Request& request, httplib::Response& response) {
    bench.audio(request.body == "on");
    response.set_content("ok\n", "text/plain");
  });
  server.Post("/restart", [&bench](const httplib::Request&, httplib::Response& response) {
    bench.restart();
    response.set_content("ok\n", "text/plain");
  });
  server.Get("/scenario", [&bench](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Disposition", "attachment; filename=\"bench.qns\"");
    response.set_content(bench.scenario(), "text/plain; charset=utf-8");
  });

  // Stopped (Ctrl-C, a kill), the server ends its requests and the bench
  // its copy, and the files pages sent go.
  std::signal(SIGINT, onStop);
  std::signal(SIGTERM, onStop);
  std::thread stopper([&server, &bench] {
    while (!g_stop.load() && !g_served.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bench.hub().stop();  // the pages' streams end first
    server.stop();
  });
  bench.begin();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + access.token;
  out << "qnhost serve: " << url << "\n" << std::flush;
  if (open && !openInBrowser(url)) err << "qnhost: no browser could be started; open the address above\n";
  server.listen_after_bind();
  g_served.store(true);
  stopper.join();
  return 0;
}

}  // namespace qnhost
