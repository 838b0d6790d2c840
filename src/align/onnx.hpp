#pragma once
// Our binding to ONNX Runtime's C API. The runtime ships no header, so the library
// (libonnxruntime.so.1 beside the executable) is opened at run time and only the functions we
// call are reached, through the API table's frozen slots. Without a usable runtime every
// session fails with one sentence, logged once; callers treat that as "no evidence".
// A Session runs one call at a time; the runtime's intra-op threads work inside a call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace tobrel::align::onnx {

// The runtime's version text once loaded ("1.30.0"), or why it cannot be used.
Result<std::string> runtime_version();

// A status made by the runtime with that code and text, read back (the slots of status
// creation and reading must agree, so a shifted table shows here first).
Result<std::pair<int, std::string>> status_round_trip(int code, const std::string& message);

// One input: a name, a shape, and the values (float or int64, by which vector is filled).
struct Input {
  std::string name;
  std::vector<int64_t> shape;
  std::span<const float> floats;
  std::span<const int64_t> ints;
};

// One float output read back: its shape and values.
struct Output {
  std::vector<int64_t> shape;
  std::vector<float> values;
};

// Why a session could not be made: the options (thread settings, a missing runtime) or the
// model file itself, so callers can word the two as they must.
struct SessionError {
  enum class Stage { options, load } stage;
  std::string message;
};

class Session {
 public:
  static tl::expected<Session, SessionError> open(const std::filesystem::path& model, int intra_threads);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Runs once; each named output must be a float tensor. An error names the step that failed
  // ("input {name}: ...", "run: ...", "output {name}: ..."), split as `failed_step` and text.
  struct RunError {
    enum class Step { input, run, output } step;
    std::string name;     // the input or output concerned
    std::string message;  // the runtime's text
  };
  tl::expected<std::vector<Output>, RunError> run(std::span<const Input> inputs,
                                                  std::span<const std::string> output_names);

 private:
  struct State;
  explicit Session(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

// --- test seam ---------------------------------------------------------------------------------

// Runs on the values of every float output a session reads back, before any caller sees them,
// so a test can nudge a model's last bits as another processor's kernels would; empty removes it.
void set_output_seam_for_tests(std::function<void(std::span<float>)> hook);

}  // namespace tobrel::align::onnx
