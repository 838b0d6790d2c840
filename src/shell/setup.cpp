// The setup hook: runs once on the main thread when the main window exists.
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "broll/sorter.hpp"
#include "commands/deep_link.hpp"
#include "commands/recents.hpp"
#include "common/log.hpp"
#include "media/avf_bridge.hpp"
#include "models/catalog.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"

namespace tobrel::shell {
namespace {

// Resolves a bench page against the main window's address and goes there.
void navigate_bench(const char* tag, const std::string& relative) {
  WebKitWebView* view = main_web_view();
  if (!view) return;
  const char* current = webkit_web_view_get_uri(view);
  if (!current) return;
  GUri* base = g_uri_parse(current, G_URI_FLAGS_NONE, nullptr);
  if (!base) return;
  GUri* resolved = g_uri_parse_relative(base, relative.c_str(), G_URI_FLAGS_NONE, nullptr);
  g_uri_unref(base);
  if (!resolved) return;
  char* text = g_uri_to_string(resolved);
  g_uri_unref(resolved);
  logf(tag, "navigating main window to {}", text);
  webkit_web_view_load_uri(view, text);
  g_free(text);
}

std::optional<std::string> unicode_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !g_utf8_validate(v, -1, nullptr)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string first_frame_script() {
  std::string script =
      std::string("window.__modelExists = ") + (models::first_launch_models_present() ? "true" : "false") + ";";
  // The project the page reopens at start, so that its first frame names it rather than "No
  // Project Open" while the file is read.
  if (auto last = commands::last_project()) script += "window.__reopeningProject = " + nlohmann::json(*last).dump() + ";";
  return script;
}

std::string setup_app() {
  // Thread A: the media layer's one-time registration, timed for the log.
  std::thread([] {
    uint64_t micros = 0;
    avf_register_pro_workflow(&micros);
    logf("[AVF]", "pro-workflow registration (MXF reader + Media Extension decoders) in {:.1f} ms",
         static_cast<double>(micros) / 1000.0);
  }).detach();
  // Thread B: a llama-server left running by an earlier run.
  std::thread([] { broll::check_stale_sorter(); }).detach();

  if (auto error = install_menu_bar(main_box()); !error.empty()) return error;

  subscribe_deep_links([](const std::string& url) { deep_link::handle_deep_link_urls({&url, 1}); });

  check_install_location();

  if (auto native = unicode_env("VP_NATIVE")) {
    navigate_bench("[vp-native]", *native == "n2c" ? "vp-native.html#auto=n2c" : "vp-native.html#auto=1");
  } else if (auto spike = unicode_env("VP_SPIKE")) {
    navigate_bench("[vp-spike]", spike->empty() || *spike == "1" ? "vp-spike.html#auto=1" : "vp-spike.html#auto=1&" + *spike);
  }
  return {};
}

}  // namespace tobrel::shell
