#include "lib/platform.hpp"

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace tobrel::platform {
namespace {

class Headless final : public Platform {
 public:
  std::optional<std::vector<std::string>> show_panel(const PanelRequest&) override {
    const char* answer = std::getenv("TOBREL_PANEL_ANSWER");
    if (!answer) return std::nullopt;
    auto v = nlohmann::json::parse(answer, nullptr, false);
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& p : v)
      if (p.is_string()) paths.push_back(p.get<std::string>());
    return paths;
  }
  void rebuild_menu() override {}
  void open_notices_window() override {}
  void eval_in_main_page(const std::string&) override {}
};

Headless g_headless;
std::atomic<Platform*> g_platform{&g_headless};

}  // namespace

void install(Platform* platform) { g_platform.store(platform ? platform : &g_headless); }
Platform& current() { return *g_platform.load(); }

}  // namespace tobrel::platform
