#include "lib/platform.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace tobrel::platform {
namespace {

class Headless final : public Platform {
 public:
  std::optional<std::vector<std::string>> show_panel(const PanelRequest&) override {
    const char* set = std::getenv("TOBREL_PANEL_ANSWER");
    if (!set) return std::nullopt;
    std::string answer = set;
    if (answer.starts_with("@")) {
      std::ifstream in(answer.substr(1), std::ios::binary);
      answer.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Exceptions are off, so malformed text, an unreadable file and null all read as a cancel,
    // while [] is a choice of no paths.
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

// The pointer is not owned: the installed object must outlive its use here. Null brings the
// headless one back.
void install(Platform* platform) { g_platform.store(platform ? platform : &g_headless); }
Platform& current() { return *g_platform.load(); }

}  // namespace tobrel::platform
