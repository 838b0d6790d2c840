/*
 * Names values for messages, measures nesting and parses whole texts: the parts of the record
 * mapping that need no template.
 */
#include "json/record.hpp"

namespace tobrel::json {

std::string describe_value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return describe_number(*ValueSource(v).number());
    case Value::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    // Binary and discarded values land here too and read as null.
    default: return "null";
  }
}

// Walks level by level without recursion, so deep input cannot exhaust the stack. Only arrays and
// objects count: `[[1]]` exceeds a limit of 1 but not 2, and a scalar exceeds none.
bool nesting_exceeds(const Value& v, size_t limit) {
  std::vector<const Value*> level, next;
  if (v.is_structured()) level.push_back(&v);
  for (size_t depth = 0; !level.empty(); ++depth) {
    if (depth == limit) return true;
    next.clear();
    for (const Value* c : level) {
      if (c->is_array()) {
        for (const auto& e : c->get_ref<const Value::array_t&>())
          if (e.is_structured()) next.push_back(&e);
      } else {
        for (const auto& [k, e] : c->get_ref<const Value::object_t&>())
          if (e.is_structured()) next.push_back(&e);
      }
    }
    level.swap(next);
  }
  return false;
}

Result<Value> parse(std::string_view text) { return read_text<Value>(text); }

}  // namespace tobrel::json
