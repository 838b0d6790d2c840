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
    default: return "null";
  }
}

Result<Value> parse(std::string_view text) { return read_text<Value>(text); }

}  // namespace tobrel::json
