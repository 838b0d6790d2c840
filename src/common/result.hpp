#pragma once
// Expected failures travel as values carrying the sentence the editor reads.
#include <string>
#include <tl/expected.hpp>

namespace tobrel {

template <class T>
using Result = tl::expected<T, std::string>;

using Error = tl::unexpected<std::string>;

inline Error fail(std::string message) { return Error(std::move(message)); }

}  // namespace tobrel

// Propagates an error of a Result expression, else yields its value.
#define TOBREL_TRY(expr)                                         \
  ({                                                             \
    auto&& tobrel_try_r_ = (expr);                               \
    if (!tobrel_try_r_) return ::tobrel::fail(std::move(tobrel_try_r_).error()); \
    std::move(tobrel_try_r_).value();                            \
  })
