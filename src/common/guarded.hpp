#pragma once
// A command body that ends abnormally answers the command's own sentence with the cause in it.
#include <exception>
#include <fmt/format.h>
#include <string_view>

#include "common/result.hpp"

namespace tobrel::media {

template <class F>
auto guarded(std::string_view sentence, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(fmt::format(fmt::runtime(sentence), e.what()));
  } catch (...) {
    return fail(fmt::format(fmt::runtime(sentence), "unknown error"));
  }
}

}  // namespace tobrel::media
