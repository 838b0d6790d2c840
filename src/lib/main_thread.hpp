#pragma once
// Running code on the main thread. A transport installs the poster (GTK: g_main_context_invoke)
// and marks its main thread; code on another thread posts a closure and waits for it without a
// time-out, while a call made on the main thread runs directly.
#include <functional>
#include <string>

#include "common/result.hpp"

namespace tobrel::main_thread {

using Poster = std::function<bool(std::function<void()>)>;  // false when it cannot post

void install(Poster poster);  // called on the main thread
bool is_main_thread();

// Runs f on the main thread and gives its result. Errors: "main-thread dispatch failed: {}" when
// posting fails, "main-thread call did not return: {}" when the closure was dropped unrun.
Result<std::string> call(std::function<std::string()> f);
Result<void> run(std::function<void()> f);

}  // namespace tobrel::main_thread
