#include "models/edge_models.hpp"

#include <mutex>

namespace tobrel::models {
namespace {
std::mutex g_edge_mutex;
}  // namespace

bool edge_models_ready() {
  // The speech models are not part of this build: nothing can be loaded.
  std::lock_guard lock(g_edge_mutex);
  return false;
}

}  // namespace tobrel::models
