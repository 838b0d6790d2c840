#pragma once
// libcurl's process-wide set-up, done once before the first transfer from any thread.

namespace tobrel {

void init_curl_once();

}  // namespace tobrel
