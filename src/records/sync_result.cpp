/*
 * Gives SyncResult two JSON outputs, compact text and an editable value, both from one
 * description.
 */
#include "records/sync_result.hpp"

#include "json/record.hpp"
#include "records/sync_result_json.hpp"

namespace tobrel::sync {

std::string write_sync_result(const SyncResult& r) { return json::write_compact(r); }
nlohmann::json sync_result_value(const SyncResult& r) { return json::encode(r); }

}  // namespace tobrel::sync
