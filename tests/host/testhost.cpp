// tobrel-testhost: the real dispatcher behind loopback HTTP, for browser tests of the page, and a
// one-shot command runner for shell tests.
//   tobrel-testhost --port PORT --ui DIR   serves DIR with the bridge injected into every page;
//       POST /ipc/<command> (body: JSON arguments) answers 200 + JSON or 400 + the error text as a
//       JSON string, once the events published before it are written to every open stream;
//       GET /events streams events as server-sent events.
//       GET, HEAD and OPTIONS /vpmedia/<path> serve allow-listed media as the program's media
//       server does (--shrink-before-read NAME halves the file NAME between its checks and its
//       read, for the tests of a file that shrinks). The program's media server runs beside it; its
//       address (with the run's secret) is printed on stderr.
//   TOBREL_TESTHOST_MODEL_CATALOG (JSON text: {"ca_file": PATH, "files": {NAME: {"url", "fallback",
//       "sha256", "size"}}}) points the model catalogue at a test's own HTTPS server, trusted by
//       that CA file; the page then gets the model state as the program's setup hook gives it.
//   tobrel-testhost invoke <command> '<json>'   prints the answer on stdout (exit 0) or the error
//       text on stderr (exit 1); events go to stderr as "event <name> <json>". With
//       TOBREL_TESTHOST_PLANNING_THROWS set, every scripted planning body throws; with
//       TOBREL_TESTHOST_RECONCILIATION_THROWS, every reconciliation body; with
//       TOBREL_TESTHOST_PAUSE_PASS_THROWS, every compute_silence_regions body; with
//       TOBREL_TESTHOST_SCRIPT_REPORT_THROWS, every script_report_command body.
//   TOBREL_TESTHOST_ALIGNER_MODELS (JSON text: {"english": PATH, "spanish": PATH}) installs a
//       test's own aligner models as the verified ones, in both modes.
//   TOBREL_TESTHOST_MODEL_NUDGE ("up", "down" or "seed:N") moves every value a model gives back
//       by a relative 1e-5, all up, all down, or each way by a pseudo-random sign drawn from N
//       (tests/common/last_bits.hpp), in every mode: the last bits another processor's kernels
//       could change.
//   TOBREL_TESTHOST_DIAGNOSTICS_RECIPIENT (an age recipient) seals the diagnostics and export
//       failure records to it instead of the build's recipient, in every mode.
//   TOBREL_TESTHOST_RESOLVE_SCRIPT (a path) puts that file's text in place of the shipped Resolve
//       setup script for run_resolve_setup, in invoke and server modes;
//       TOBREL_TESTHOST_RESOLVE_LIMIT_MS (milliseconds) shortens its time limit.
//   tobrel-testhost export <subcommand> ARGS…   runs one export pass on a request file
//       (export_mode.cpp lists the subcommands): JSON on stdout, log lines on stderr.
//   tobrel-testhost --window --port PORT   runs the real window as the program does and serves
//       the same /ipc and /events routes, each call hopping onto the GTK main loop as the page's
//       calls do, plus POST /page-eval (body: a script) answering the script's JSON value from
//       the real page (400 + the error text when it throws), and the recording sinks' routes
//       (add_player_record_routes).
#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <queue>
#include <sstream>
#include <thread>

#include "common/build_settings.hpp"
#include "common/files.hpp"
#include "common/heap.hpp"
#include "export_mode.hpp"
#include "json/writer.hpp"
#include "lib/bridge_script.hpp"
#include "lib/events.hpp"
#include "lib/ipc.hpp"
#include "lib/main_thread.hpp"
#include "lib/page_policy.hpp"
#include "models/catalog.hpp"
#include "playback/media_http.hpp"
#include "playback/vpg.hpp"
#include "playback/vpn.hpp"
#include "process/process.hpp"
#include "script_docs/scripted_planning.hpp"
#include "script_docs/reconciliation.hpp"
#include "shell/player_records.hpp"
#include "shell/shell.hpp"
#include "analysis/service_client.hpp"
#include "align/model.hpp"
#include "align/onnx.hpp"
#include "diagnostics/diagnostics.hpp"
#include "commands/resolve/resolve_setup.hpp"
#include "export/passes/pause_listening.hpp"
#include "export/reports/script_report.hpp"
#include "../common/last_bits.hpp"

namespace fs = std::filesystem;
using tobrel::Result;
using nlohmann::json;

namespace {

// The host's stand-in for the GUI main thread: synchronous commands and posted closures run here,
// one at a time, as they would on the shell's event loop.
class MainLoop {
 public:
  MainLoop() : thread_([this] { loop(); }) {}
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(m_);
      q_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  void install() {
    std::promise<void> done;
    post([&] {
      tobrel::main_thread::install([this](std::function<void()> fn) {
        post(std::move(fn));
        return true;
      });
      done.set_value();
    });
    done.get_future().get();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return !q_.empty(); });
        fn = std::move(q_.front());
        q_.pop_front();
      }
      fn();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  std::thread thread_;
};

MainLoop& main_loop() {
  static MainLoop* loop = new MainLoop();  // lives to the end of the process
  return *loop;
}

// Where calls run: the host's own loop, or the window's GTK main loop.
std::function<void(std::function<void()>)> g_post = [](std::function<void()> fn) { main_loop().post(std::move(fn)); };

struct Answer {
  bool found = true;
  Result<json> value;
};

Answer call(const std::string& name, json args, bool bytes_payload) {
  auto promise = std::make_shared<std::promise<Result<json>>>();
  auto future = promise->get_future();
  std::promise<bool> dispatched;
  auto found_future = dispatched.get_future();
  g_post([&, promise] {
    tobrel::ipc::CommandMessage msg{name, std::move(args), bytes_payload,
                                    [promise](Result<json> r) { promise->set_value(std::move(r)); }};
    dispatched.set_value(tobrel::ipc::dispatch_ipc_command(std::move(msg)));
  });
  if (!found_future.get()) return {false, tobrel::fail(tobrel::ipc::not_found_text(name))};
  return {true, future.get()};
}

// Events fan out to every open /events stream.
class EventHub {
 public:
  struct Client {
    std::mutex m;
    std::condition_variable cv;
    std::queue<std::string> q;
    bool closed = false;
    uint64_t queued = 0;   // frames given to this stream
    uint64_t written = 0;  // of those, handed to its socket
  };
  std::shared_ptr<Client> subscribe() {
    auto c = std::make_shared<Client>();
    std::lock_guard lock(m_);
    clients_.push_back(c);
    return c;
  }
  void unsubscribe(const std::shared_ptr<Client>& c) {
    std::lock_guard lock(m_);
    std::erase(clients_, c);
  }
  void publish(std::string_view name, const std::string& payload) {
    std::string frame = "event: " + std::string(name) + "\ndata: " + payload + "\n\n";
    std::lock_guard lock(m_);
    for (auto& c : clients_) {
      std::lock_guard cl(c->m);
      c->q.push(frame);
      ++c->queued;
      c->cv.notify_all();
    }
  }
  // Until every open stream has written the events published so far (a stream that stops reading
  // is waited for a short while only). An answer sent after this reaches the page after the
  // events of its command, as the program's page gets them: a run's last reports are not
  // overtaken by its answer on the other connection.
  void wait_written() {
    std::vector<std::pair<std::shared_ptr<Client>, uint64_t>> targets;
    {
      std::lock_guard lock(m_);
      for (auto& c : clients_) {
        std::lock_guard cl(c->m);
        targets.emplace_back(c, c->queued);
      }
    }
    for (auto& [c, target] : targets) {
      std::unique_lock lock(c->m);
      c->cv.wait_for(lock, std::chrono::seconds(2), [&] { return c->written >= target || c->closed; });
    }
  }

 private:
  std::mutex m_;
  std::vector<std::shared_ptr<Client>> clients_;
};

// The test's model sources, when it gives them; a broken setting stops the host at once.
void apply_model_catalog_setting() {
  const char* text = std::getenv("TOBREL_TESTHOST_MODEL_CATALOG");
  if (!text || !*text) return;
  auto doc = json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_object()) {
    std::fprintf(stderr, "tobrel-testhost: TOBREL_TESTHOST_MODEL_CATALOG is not a catalogue\n");
    std::exit(2);
  }
  tobrel::models::CatalogOverride o;
  o.ca_file = doc.value("ca_file", std::string());
  for (const auto& [name, f] : doc["files"].items()) {
    tobrel::models::CatalogSource src;
    src.primary_url = f.value("url", std::string());
    if (f.contains("fallback") && f["fallback"].is_string()) src.fallback_url = f["fallback"].get<std::string>();
    if (f.contains("sha256") && f["sha256"].is_string()) src.sha256 = f["sha256"].get<std::string>();
    if (f.contains("size") && f["size"].is_number_unsigned()) src.size = f["size"].get<uint64_t>();
    o.by_file[name] = src;
  }
  tobrel::models::override_catalog_for_tests(o);
}

// The test's own analysis service, when it gives one: {"origin", "ca_file", "retry_wait_ms"}.
void apply_analysis_service_setting() {
  const char* text = std::getenv("TOBREL_TESTHOST_ANALYSIS_SERVICE");
  if (!text || !*text) return;
  auto doc = json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("origin") || !doc["origin"].is_string()) {
    std::fprintf(stderr, "tobrel-testhost: TOBREL_TESTHOST_ANALYSIS_SERVICE has no origin\n");
    std::exit(2);
  }
  tobrel::analysis::AnalysisService service = tobrel::analysis::analysis_service();
  service.origin = doc["origin"].get<std::string>();
  service.ca_file = doc.value("ca_file", std::string());
  service.retry_wait = std::chrono::milliseconds(doc.value("retry_wait_ms", int64_t{10000}));
  tobrel::analysis::override_analysis_service_for_tests(service);
}

// The test's own aligner models, installed as verified (their own sizes and digests):
// {"english": PATH, "spanish": PATH}, either left out for a language without a model.
void apply_aligner_models_setting() {
  const char* text = std::getenv("TOBREL_TESTHOST_ALIGNER_MODELS");
  if (!text || !*text) return;
  auto doc = json::parse(text, nullptr, false);
  if (!doc.is_object()) {
    std::fprintf(stderr, "tobrel-testhost: TOBREL_TESTHOST_ALIGNER_MODELS is not an object\n");
    std::exit(2);
  }
  auto check = [&](const char* key) {
    tobrel::align::ModelCheck c;
    if (!doc.contains(key) || !doc[key].is_string()) {
      c.path = "/nonexistent/aligner.onnx";
      return c;
    }
    c.path = doc[key].get<std::string>();
    std::error_code ec;
    c.size = fs::file_size(c.path, ec);
    c.sha256 = tobrel::align::sha256_file_hex(c.path).value_or("");
    return c;
  };
  tobrel::align::override_aligner_checks(tobrel::align::AlignerChecksOverride{check("english"), check("spanish"), nullptr});
}

// TOBREL_TESTHOST_MODEL_NUDGE: every model output moved by a relative 1e-5 (last_bits.hpp).
void apply_model_nudge_setting() {
  const char* text = std::getenv("TOBREL_TESTHOST_MODEL_NUDGE");
  if (!text || !*text) return;
  const auto nudge = tobrel::test::parse_nudge(text);
  if (!nudge) {
    std::fprintf(stderr, "tobrel-testhost: TOBREL_TESTHOST_MODEL_NUDGE is not up, down or seed:N\n");
    std::exit(2);
  }
  tobrel::align::onnx::set_output_seam_for_tests(
      [n = *nudge](std::span<float> values) { tobrel::test::nudge_values(values, n); });
}

// TOBREL_TESTHOST_DIAGNOSTICS_RECIPIENT (an age recipient): what the host seals, to it, so a
// test holding the identity opens the diagnostics and failure records with `age -d -i`.
void apply_diagnostics_recipient_setting() {
  const char* text = std::getenv("TOBREL_TESTHOST_DIAGNOSTICS_RECIPIENT");
  if (text && *text) tobrel::commands::set_diagnostics_recipient_for_tests(text);
}

// TOBREL_TESTHOST_RESOLVE_SCRIPT (a path): that file's text runs in place of the shipped Resolve
// setup script. False, after saying why, when the file cannot be read.
bool apply_resolve_script_setting() {
  const char* script = std::getenv("TOBREL_TESTHOST_RESOLVE_SCRIPT");
  if (!script || !*script) return true;
  auto text = tobrel::files::read_file(script);
  if (!text) {
    std::fprintf(stderr, "tobrel-testhost: TOBREL_TESTHOST_RESOLVE_SCRIPT: %s\n", text.error().c_str());
    return false;
  }
  tobrel::resolve::set_setup_script_for_tests(std::move(*text));
  if (const char* limit = std::getenv("TOBREL_TESTHOST_RESOLVE_LIMIT_MS"); limit && *limit)
    tobrel::resolve::set_setup_time_limit_for_tests(std::chrono::milliseconds(std::atoll(limit)));
  return true;
}

std::string http_bridge() {
  return tobrel::ipc::bridge_script(R"JS((command, args) => fetch('/ipc/' + encodeURIComponent(command), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) })
      .then((r) => r.json().then((body) => { if (!r.ok) throw body; return body; })))JS",
                                    tobrel::build::version(), "/vpmedia") +
         R"JS((function () {
  // The stream holds one of the browser's six connections to this host for as long as the page
  // lives, so it is opened only once the page has loaded or something listens.
  let source = null;
  const open = () => {
    if (!source) window.__tobrelEvents = source = new EventSource('/events');
    return source;
  };
  if (document.readyState === 'complete') open();
  else window.addEventListener('load', open, { once: true });
  const seen = new Set();
  window.__tobrelWatch = function (name) {
    if (seen.has(name)) return;
    seen.add(name);
    open().addEventListener(name, (e) => {
      let payload = null;
      try { payload = JSON.parse(e.data); } catch (_) { payload = e.data; }
      window.__tobrelDispatchEvent(name, payload);
    });
  };
  const listen = window.tobrelBridge.listen;
  const bridge = Object.assign({}, window.tobrelBridge, {
    listen(name, handler) { window.__tobrelWatch(name); return listen(name, handler); },
  });
  Object.defineProperty(window, 'tobrelBridge', { value: Object.freeze(bridge), configurable: false });
})();
)JS";
}

// A body of known length goes out as it is: the library would otherwise brotli-compress every
// answer at its slowest setting (~70 ms for a 50 KB script), pointless over loopback.
void send(httplib::Response& res, std::string body, const char* type) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(shared->size(), type, [shared](size_t offset, size_t length, httplib::DataSink& sink) {
    return sink.write(shared->data() + offset, length);
  });
}

// An answer the command wrote as text goes out from where it lies: a project's is tens of megabytes.
void send_answer(httplib::Response& res, json answer) {
  auto shared = std::make_shared<const json>(std::move(answer));
  const auto text = tobrel::json::raw_text(*shared);
  if (!text) return send(res, tobrel::ipc::answer_text(*shared), "application/json");
  res.set_content_provider(text->size(), "application/json",
                           [shared, at = text->data()](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(at + offset, length);
                           });
}

const char* mime_for(const std::string& path) {
  auto ext = fs::path(path).extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".json") return "application/json";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

EventHub& hub() {
  static EventHub* h = new EventHub();
  return *h;
}

struct TextArgs {
  json value;
  bool bytes = false;
};

// A request's arguments from its text: none when empty, a bytes payload when not JSON; a
// repeated key is refused as the project reader would.
tobrel::Result<TextArgs> args_from_text(std::string_view text, std::string_view name) {
  if (text.empty()) return TextArgs{nullptr, false};
  auto parsed = tobrel::ipc::parse_args_text(text);
  if (parsed.value) return TextArgs{std::move(*parsed.value), false};
  if (parsed.error == "not JSON") return TextArgs{nullptr, true};
  return tobrel::fail(tobrel::ipc::invalid_args_text(parsed.key.empty() ? "args" : parsed.key, name, parsed.error));
}

void add_core_routes(httplib::Server& server) {
  server.Post(R"(/ipc/([A-Za-z0-9_\-]+))", [](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    auto args = args_from_text(req.body, name);
    if (!args) {
      res.status = 400;
      send(res, json(args.error()).dump(), "application/json");
      return;
    }
    Answer a = call(name, std::move(args->value), args->bytes);
    hub().wait_written();
    if (a.value) {
      res.status = 200;
      send_answer(res, std::move(*a.value));
    } else {
      res.status = 400;
      send(res, json(a.value.error()).dump(), "application/json");
    }
  });

  // Lets a test make the core emit an event, as a running command would.
  server.Post("/__test/emit", [](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) {
      res.status = 400;
      return;
    }
    tobrel::events::emit(body["event"].get<std::string>(), body.value("payload", json(nullptr)));
    res.status = 204;
  });

  server.Get("/events", [](const httplib::Request&, httplib::Response& res) {
    auto client = hub().subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(client->m);
          // A closed page is noticed only by a failing write: a short beat frees its thread soon.
          client->cv.wait_for(lock, std::chrono::seconds(1), [&] { return !client->q.empty() || client->closed; });
          if (client->q.empty()) return sink.write(": keep-alive\n\n", 14);
          while (!client->q.empty()) {
            std::string frame = std::move(client->q.front());
            client->q.pop();
            if (!sink.write(frame.data(), frame.size())) return false;
            ++client->written;
          }
          client->cv.notify_all();
          return true;
        },
        [client](bool) {
          hub().unsubscribe(client);
          std::lock_guard lock(client->m);
          client->closed = true;
          client->cv.notify_all();
        });
  });
}

bool listen_on(httplib::Server& server, int port) {
  // Without it Nagle's algorithm and the browser's delayed ACK hold each small answer ~40 ms.
  server.set_tcp_nodelay(true);
  // The default of five requests a connection makes the browser reconnect all through a page load.
  server.set_keep_alive_max_count(1000);
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "tobrel-testhost: cannot listen on 127.0.0.1:%d\n", port);
    return false;
  }
  std::fprintf(stderr, "tobrel-testhost: listening on http://127.0.0.1:%d/\n", port);
  return true;
}

int serve(int port, const fs::path& ui_dir, const std::string& shrink_name) {
  apply_model_catalog_setting();
  apply_analysis_service_setting();
  apply_aligner_models_setting();
  apply_model_nudge_setting();
  apply_diagnostics_recipient_setting();
  if (!apply_resolve_script_setting()) return 2;
  main_loop().install();
  tobrel::events::set_sink([](std::string_view name, const std::string& payload) { hub().publish(name, payload); });

  if (!shrink_name.empty())
    tobrel::playback::set_before_read_hook([shrink_name](const fs::path& p) {
      std::error_code ec;
      if (p.filename() == shrink_name) fs::resize_file(p, fs::file_size(p, ec) / 2, ec);
    });

  // The program's own media server, in this process so that it shares the allowlist.
  if (auto m = tobrel::playback::start_media_server("http://127.0.0.1:" + std::to_string(port)))
    std::fprintf(stderr, "tobrel-testhost: media server at %s\n", m->base.c_str());

  tobrel::playback::MediaHttpServer server;
  const std::string bridge = http_bridge();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const fs::path root = fs::weakly_canonical(ui_dir);
  add_core_routes(server);


  auto media = [origin](const httplib::Request& req, httplib::Response& res) {
    std::string raw = tobrel::playback::raw_request_path(req);
    if (!raw.starts_with("/vpmedia/")) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    tobrel::playback::answer_media_http(req, res, raw.substr(8), origin, {});
  };
  server.Get(R"(/vpmedia/.*)", media);
  server.Options(R"(/vpmedia/.*)", media);

  server.Get(R"(/(.*))", [root, bridge](const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.matches[1];
    if (rel.empty()) rel = "index.html";
    fs::path p = fs::weakly_canonical(root / rel);
    auto rs = p.string();
    if (rs.compare(0, root.string().size(), root.string()) != 0 || !fs::is_regular_file(p)) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    std::ifstream in(p, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    if (p.extension() == ".html") {
      // The bridge must exist before any page script runs, as the shell injects it at document start:
      // inline, so that the page does not wait on a request of its own the shell never makes. The
      // models' state is as the program's setup hook tells the page, read at each load.
      auto at = body.find("<head>");
      const bool present = tobrel::models::first_launch_models_present();
      std::string tag = "<script>" + bridge + "window.__modelExists = " + (present ? "true" : "false") + ";\n</script>";
      if (at != std::string::npos) body.insert(at + 6, tag);
      else body.insert(0, tag);
      tobrel::ipc::PagePolicySources extra;
      if (!tobrel::build::signin_url().empty()) extra.connect = std::string(tobrel::build::signin_url());
      res.set_header("Content-Security-Policy", tobrel::ipc::page_security_policy(body, extra));
    }
    res.set_header("Cache-Control", "no-store");
    send(res, std::move(body), mime_for(p.string()));
  });

  if (!listen_on(server, port)) return 2;
  server.listen_after_bind();
  return 0;
}

// What the recording sinks rendered (TOBREL_PLAYER_SINKS=record), read on the main loop:
//   GET /__test/player-records   {groupStart, hostNow, pictures: [{movie, intended, actual, pts,
//       preroll}], sounds: [{engine, intended, frames, rms}]}
//   GET /__test/player-picture/N   record N as a binary PPM
//   POST /__test/player-records/clear
void add_player_record_routes(httplib::Server& server) {
  namespace records = tobrel::shell::player_records;
  server.Get("/__test/player-records", [](const httplib::Request&, httplib::Response& res) {
    json out;
    (void)tobrel::main_thread::run([&] {
      out["groupStart"] = vpg_start_instant();
      out["hostNow"] = vpn_host_now();
    });
    json pictures = json::array(), sounds = json::array();
    for (const auto& p : records::pictures())
      pictures.push_back({{"movie", p.movie}, {"intended", p.intended}, {"actual", p.actual},
                          {"pts", p.pts_secs}, {"preroll", p.preroll}});
    for (const auto& s : records::sounds()) {
      double sum = 0;
      for (float v : s.stereo) sum += static_cast<double>(v) * v;
      sounds.push_back({{"engine", s.engine}, {"intended", s.intended}, {"frames", s.stereo.size() / 2},
                        {"rms", s.stereo.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(s.stereo.size()))}});
    }
    out["pictures"] = std::move(pictures);
    out["sounds"] = std::move(sounds);
    send(res, out.dump(), "application/json");
  });
  server.Get(R"(/__test/player-picture/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    auto pictures = records::pictures();
    size_t n = std::stoul(req.matches[1].str());
    if (n >= pictures.size()) {
      res.status = 404;
      return;
    }
    const auto& p = pictures[n];
    std::string ppm = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const uint8_t* px = p.bgrx.data() + static_cast<size_t>(y) * p.stride + x * 4;
        ppm += {static_cast<char>(px[2]), static_cast<char>(px[1]), static_cast<char>(px[0])};
      }
    send(res, ppm, "image/x-portable-pixmap");
  });
  server.Post("/__test/player-records/clear", [](const httplib::Request&, httplib::Response& res) {
    records::clear();
    send(res, "null", "application/json");
  });
}

// The real window: the page and its events as in the program, the routes beside them.
[[noreturn]] void serve_window(int port, char* argv0) {
  // Before the window exists: the page reads the models' state at its first frame.
  apply_model_catalog_setting();
  tobrel::shell::set_after_setup([port] {
    g_post = [](std::function<void()> fn) { (void)tobrel::main_thread::run(std::move(fn)); };
    tobrel::events::set_sink([](std::string_view name, const std::string& payload) {
      hub().publish(name, payload);
      tobrel::shell::emit_to_page(name, payload);
    });
    std::thread([port] {
      httplib::Server server;
      server.new_task_queue = [] { return new httplib::ThreadPool(64); };
      add_core_routes(server);
      server.Post("/page-eval", [](const httplib::Request& req, httplib::Response& res) {
        auto answer = tobrel::shell::eval_in_page_for_json(req.body);
        res.status = answer ? 200 : 400;
        send(res, answer ? *answer : json(answer.error()).dump(), "application/json");
      });
      add_player_record_routes(server);
      if (!listen_on(server, port)) std::_Exit(2);
      server.listen_after_bind();
    }).detach();
  });
  char* shell_argv[] = {argv0, nullptr};
  tobrel::shell::run_app(1, shell_argv);
}

int invoke(const std::string& name, const std::string& args_text) {
  apply_model_catalog_setting();
  apply_analysis_service_setting();
  apply_aligner_models_setting();
  apply_model_nudge_setting();
  apply_diagnostics_recipient_setting();
  main_loop().install();
  tobrel::events::set_sink([](std::string_view name, const std::string& payload) {
    std::string line = "event " + std::string(name) + " " + payload + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  // Lets a suite see what the page gets when planning ends abnormally.
  if (std::getenv("TOBREL_TESTHOST_PLANNING_THROWS"))
    tobrel::script_docs::set_before_planning([] { throw std::runtime_error("planning stopped by the test host"); });
  if (std::getenv("TOBREL_TESTHOST_RECONCILIATION_THROWS"))
    tobrel::script_docs::set_before_reconciliation(
        [] { throw std::runtime_error("reconciliation stopped by the test host"); });
  if (!apply_resolve_script_setting()) return 2;
  if (std::getenv("TOBREL_TESTHOST_PAUSE_PASS_THROWS"))
    tobrel::export_::set_before_pause_pass([] { throw std::runtime_error("pause pass stopped by the test host"); });
  if (std::getenv("TOBREL_TESTHOST_SCRIPT_REPORT_THROWS"))
    tobrel::export_::set_before_script_report([] { throw std::runtime_error("script report stopped by the test host"); });
  // "@file" names a file holding the arguments: a whole project is larger than one argv entry.
  std::string text = args_text;
  if (text.starts_with("@")) {
    std::ifstream in(text.substr(1), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto args = args_from_text(text, name);
  if (!args) {
    std::fprintf(stderr, "%s\n", args.error().c_str());
    return 1;
  }
  Answer a = call(name, std::move(args->value), args->bytes);
  std::fflush(stderr);
  if (a.value) {
    std::printf("%s\n", tobrel::ipc::answer_text(*a.value).c_str());
    std::fflush(stdout);
    return 0;
  }
  std::fprintf(stderr, "%s\n", a.value.error().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  tobrel::process::ignore_sigpipe();
  tobrel::heap::keep_thresholds_fixed();
  tobrel::files::sweep_stale_temp_dirs();
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 2 && a[0] == "invoke") {
    const int status = invoke(a[1], a.size() > 2 ? a[2] : std::string());
    tobrel::files::remove_process_temp_dir();
    std::_Exit(status);
  }
  if (!a.empty() && a[0] == "export") {
    apply_aligner_models_setting();
    apply_model_nudge_setting();
    apply_diagnostics_recipient_setting();
    const int status = tobrel::testhost::run_export_mode(std::vector<std::string>(a.begin() + 1, a.end()));
    tobrel::files::remove_process_temp_dir();
    std::_Exit(status);
  }
  int port = 0;
  fs::path ui;
  std::string shrink;
  bool window = false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--window") window = true;
    else if (a[i] == "--port" && i + 1 < a.size()) port = std::atoi(a[++i].c_str());
    else if (a[i] == "--ui" && i + 1 < a.size()) ui = a[++i];
    else if (a[i] == "--shrink-before-read" && i + 1 < a.size()) shrink = a[++i];
  }
  if (window && port > 0) serve_window(port, argv[0]);
  if (port <= 0 || ui.empty()) {
    std::fprintf(stderr, "usage: tobrel-testhost --port PORT --ui DIR | --window --port PORT | invoke COMMAND 'JSON'|@FILE | export SUBCOMMAND ARGS...\n");
    return 2;
  }
  return serve(port, ui, shrink);
}
