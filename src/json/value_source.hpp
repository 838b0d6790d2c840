#pragma once
// The Source interface (json/source.hpp) over an already parsed value: command arguments and
// the project argument of a save. Messages carry no position.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "json/source.hpp"

namespace tobrel::json {

template <class T, class Src>
Result<T> read(Src& s);

std::string describe_value(const nlohmann::json& v);

// True when v holds arrays and objects nested more than `limit` deep; walks without recursion,
// so an absurdly deep value cannot exhaust the stack.
bool nesting_exceeds(const nlohmann::json& v, size_t limit);

class ValueSource {
 public:
  static constexpr bool from_text = false;
  explicit ValueSource(const nlohmann::json& v) : v_(&v) {}
  // Reads by moving held values and strings out of `v`, which is left hollow.
  static ValueSource consuming(nlohmann::json& v) { return ValueSource(v, true); }

  Result<Kind> kind() const {
    using T = nlohmann::json::value_t;
    switch (v_->type()) {
      case T::boolean: return Kind::boolean;
      case T::number_integer:
      case T::number_unsigned:
      case T::number_float: return Kind::number;
      case T::string: return Kind::string;
      case T::array: return Kind::array;
      case T::object: return Kind::object;
      default: return Kind::null;
    }
  }
  Result<void> null() const { return {}; }
  Result<bool> boolean() const { return v_->get<bool>(); }
  Result<Number> number() const {
    Number n{};
    if (v_->is_number_unsigned()) n.type = Number::Type::u64, n.u = v_->get<uint64_t>();
    // Values built in C++ hold non-negative integers as signed; the readers expect i64 only
    // for negative numbers, as the text reader gives them.
    else if (v_->is_number_integer() && v_->get<int64_t>() >= 0) n.type = Number::Type::u64, n.u = v_->get<uint64_t>();
    else if (v_->is_number_integer()) n.type = Number::Type::i64, n.i = v_->get<int64_t>();
    else n.type = Number::Type::f64, n.d = v_->get<double>();
    return n;
  }
  Result<std::string_view> string() const { return std::string_view(v_->get_ref<const std::string&>()); }
  std::string take_string() const {
    if (consume_) return std::move(mutable_value().get_ref<std::string&>());
    return v_->get_ref<const std::string&>();
  }
  Result<void> skip() const { return {}; }
  Result<nlohmann::json> value() const {
    // The text reader refuses such a value when the file is read back: refuse it before anything
    // is written.
    if (depth_ > k_max_depth || nesting_exceeds(*v_, k_max_depth - depth_)) return fail(k_depth_text);
    if (consume_) return std::move(mutable_value());
    return *v_;
  }
  Error unexpected(std::string_view expected) const { return fail(invalid_type(describe_value(*v_), expected)); }
  Error error(std::string message) const { return fail(std::move(message)); }

  template <class F>
  Result<void> for_each_member(F&& f) const {
    for (const auto& [k, e] : v_->get_ref<const nlohmann::json::object_t&>()) {
      ValueSource child(e, consume_, depth_ + 1);
      JSON_CHECK(f(std::string_view(k), child));
    }
    return {};
  }
  template <class F>
  Result<void> for_each_element(F&& f) const {
    for (const auto& e : v_->get_ref<const nlohmann::json::array_t&>()) {
      ValueSource child(e, consume_, depth_ + 1);
      JSON_CHECK(f(child));
    }
    return {};
  }
  template <class T>
  Result<std::optional<T>> attempt() const {
    // A failed attempt must leave the value whole for whatever reads it next.
    ValueSource self(*v_, false, depth_);
    auto r = read<T>(self);
    if (!r) return std::optional<T>{};
    return std::optional<T>{std::move(*r)};
  }

 private:
  ValueSource(const nlohmann::json& v, bool consume, size_t depth = 0) : v_(&v), consume_(consume), depth_(depth) {}
  nlohmann::json& mutable_value() const { return const_cast<nlohmann::json&>(*v_); }

  const nlohmann::json* v_;
  bool consume_ = false;
  size_t depth_ = 0;  // containers around this value
};

// Members set aside in arrival order, duplicates kept: the part of a wider object that belongs
// to an embedded record, read once the wider object has ended. The entries are read by moving
// their strings and values out.
class EntriesSource {
 public:
  static constexpr bool from_text = false;
  explicit EntriesSource(std::vector<std::pair<std::string, nlohmann::json>>& entries)
      : entries_(&entries) {}
  Error error(std::string message) const { return fail(std::move(message)); }
  template <class F>
  Result<void> for_each_member(F&& f) const {
    for (auto& [k, e] : *entries_) {
      ValueSource child = ValueSource::consuming(e);
      JSON_CHECK(f(std::string_view(k), child));
    }
    return {};
  }

 private:
  std::vector<std::pair<std::string, nlohmann::json>>* entries_;
};

}  // namespace tobrel::json
