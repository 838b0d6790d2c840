#pragma once
// Calls a command through the real dispatcher and waits for its answer.
#include <future>
#include <string>

#include "lib/ipc.hpp"

namespace tobrel::test {

inline Result<ipc::Json> call_command(const std::string& name, ipc::Json args, bool bytes_payload = false) {
  std::promise<Result<ipc::Json>> p;
  auto f = p.get_future();
  bool found = ipc::dispatch_ipc_command(
      {name, std::move(args), bytes_payload, [&](Result<ipc::Json> r) { p.set_value(std::move(r)); }});
  if (!found) return fail(ipc::not_found_text(name));
  return f.get();
}

}  // namespace tobrel::test
