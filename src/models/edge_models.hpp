#pragma once
// The edge-listening models (voice activity and English alignment), loaded together once per
// model generation into process-wide state behind one lock.

namespace tobrel::models {

// Loads both sessions when their files pass their checks; true when both are available.
bool edge_models_ready();

}  // namespace tobrel::models
