#include "json/record.hpp"

namespace tobrel::json {

std::string describe_value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Value::value_t::string: return "string " + v.dump();
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace tobrel::json
