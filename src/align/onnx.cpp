/*
 * Opens the ONNX Runtime library at run time, copies the needed function pointers out of its API
 * table and runs models through them. runtime() loads on first use and keeps the outcome, failure
 * included, for the process; Session::open and Session::run get the table, environment and memory
 * description from it. The status of each session call goes through message_of, which frees it and
 * returns its text, empty for success. Inputs are borrowed for the length of a run, while outputs
 * are copied into vectors the caller owns.
 */
#include "align/onnx.hpp"

#include <dlfcn.h>

#include <mutex>

#include "common/log.hpp"
#include "common/test_seam.hpp"
#include "paths/paths.hpp"

namespace tobrel::align::onnx {
namespace {

constexpr const char* kTag = "[ONNX]";
constexpr uint32_t kApiVersion = 30;  // the version of the pinned runtime's table
constexpr std::string_view kLibraryName = "libonnxruntime.so.1";

// Opaque runtime objects.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;

using St = OrtStatus*;
constexpr int kLoggingWarning = 2;
constexpr int kElementFloat = 1;
constexpr int kElementInt64 = 7;
constexpr int kAllocatorArena = 1;
constexpr int kMemTypeDefault = 0;

struct ApiBase {
  const void* (*get_api)(uint32_t);
  const char* (*get_version_string)();
};

// The slots we call, in the order of the runtime's frozen first block.
struct Api {
  // Apart from create_status, whose result is the status asked for, a function returning St gives
  // null for success. A non-null status belongs to the caller and must go to release_status.
  St (*create_status)(int, const char*);
  int (*get_error_code)(const OrtStatus*);
  const char* (*get_error_message)(const OrtStatus*);
  St (*create_env)(int, const char*, OrtEnv**);
  St (*create_session)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**);
  St (*run)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*, size_t,
            const char* const*, size_t, OrtValue**);
  St (*create_session_options)(OrtSessionOptions**);
  St (*set_intra_op_threads)(OrtSessionOptions*, int);
  St (*set_inter_op_threads)(OrtSessionOptions*, int);
  St (*create_tensor_with_data)(const OrtMemoryInfo*, void*, size_t, const int64_t*, size_t, int, OrtValue**);
  St (*get_tensor_mutable_data)(OrtValue*, void**);
  St (*get_tensor_element_type)(const OrtTensorTypeAndShapeInfo*, int*);
  St (*get_dimensions_count)(const OrtTensorTypeAndShapeInfo*, size_t*);
  St (*get_dimensions)(const OrtTensorTypeAndShapeInfo*, int64_t*, size_t);
  St (*get_tensor_type_and_shape)(const OrtValue*, OrtTensorTypeAndShapeInfo**);
  St (*create_cpu_memory_info)(int, int, OrtMemoryInfo**);
  void (*release_env)(OrtEnv*);
  void (*release_status)(OrtStatus*);
  void (*release_memory_info)(OrtMemoryInfo*);
  void (*release_session)(OrtSession*);
  void (*release_value)(OrtValue*);
  void (*release_type_and_shape)(OrtTensorTypeAndShapeInfo*);
  void (*release_session_options)(OrtSessionOptions*);
};

// Shared by all sessions. Sessions keep a pointer to api, so this object must outlive them and is
// never freed.
struct Runtime {
  Api api{};
  std::string version;
  OrtEnv* env = nullptr;
  OrtMemoryInfo* cpu = nullptr;
};

// Table entries are untyped, and the member's declared type decides how the entry is called. The
// compiler cannot check the index against that type, so an index and its member's signature must
// change together.
template <class F>
void take(F& slot, const void* const* table, size_t index) {
  slot = reinterpret_cast<F>(const_cast<void*>(table[index]));
}

Result<Runtime*> load_runtime() {
  auto dir = paths::executable_dir();
  // A path with a directory makes dlopen open exactly that file; the bare name falls back to the
  // dynamic linker's usual search.
  auto path = dir.empty() ? std::filesystem::path(kLibraryName) : dir / kLibraryName;
  // RTLD_NOW resolves the symbols here, so an unusable library fails now and not in the middle of
  // a run.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return fail(fmt::format("ONNX Runtime could not be loaded: {}", dlerror()));
  auto base_fn = reinterpret_cast<const ApiBase* (*)()>(dlsym(lib, "OrtGetApiBase"));
  if (!base_fn) return fail("ONNX Runtime could not be loaded: no OrtGetApiBase");
  const ApiBase* base = base_fn();
  // A null base leaves the version empty, which the prefix test refuses, so base is non-null when
  // get_api is called. The prefix ends in a dot: "1.30.0" passes, "1.3.0" and "1.300.0" do not.
  std::string version = base && base->get_version_string ? base->get_version_string() : "";
  // Only the pinned version's table is known to have the slots below where we expect them.
  if (!version.starts_with("1.30.")) return fail(fmt::format("ONNX Runtime {} is not the supported 1.30", version));
  auto table = static_cast<const void* const*>(base->get_api(kApiVersion));
  if (!table) return fail(fmt::format("ONNX Runtime {} refused API version {}", version, kApiVersion));

  auto* rt = new Runtime;  // lives for the process, as the library does
  rt->version = version;
  Api& a = rt->api;
  // The indexes are positions in the runtime's whole table, not in Api: run is the sixth member
  // there but entry 9 here.
  take(a.create_status, table, 0);
  take(a.get_error_code, table, 1);
  take(a.get_error_message, table, 2);
  take(a.create_env, table, 3);
  take(a.create_session, table, 7);
  take(a.run, table, 9);
  take(a.create_session_options, table, 10);
  take(a.set_intra_op_threads, table, 24);
  take(a.set_inter_op_threads, table, 25);
  take(a.create_tensor_with_data, table, 49);
  take(a.get_tensor_mutable_data, table, 51);
  take(a.get_tensor_element_type, table, 60);
  take(a.get_dimensions_count, table, 61);
  take(a.get_dimensions, table, 62);
  take(a.get_tensor_type_and_shape, table, 65);
  take(a.create_cpu_memory_info, table, 69);
  take(a.release_env, table, 92);
  take(a.release_status, table, 93);
  take(a.release_memory_info, table, 94);
  take(a.release_session, table, 95);
  take(a.release_value, table, 96);
  take(a.release_type_and_shape, table, 99);
  take(a.release_session_options, table, 100);

  auto check = [&](St s) -> Result<void> {
    if (!s) return {};
    // The text belongs to the status, so it is copied before the release.
    std::string m = a.get_error_message(s);
    a.release_status(s);
    return fail(fmt::format("ONNX Runtime could not start: {}", m));
  };
  if (auto r = check(a.create_env(kLoggingWarning, "tobrel", &rt->env)); !r) return fail(r.error());
  if (auto r = check(a.create_cpu_memory_info(kAllocatorArena, kMemTypeDefault, &rt->cpu)); !r) return fail(r.error());
  return rt;
}

// Loaded once; a missing or other runtime is said once in the log.
const Result<Runtime*>& runtime() {
  // The language runs this initializer once even when threads race to it, and the others wait. A
  // failure is kept too, so a library put in place later is found only after a restart.
  static const Result<Runtime*> rt = [] {
    auto r = load_runtime();
    if (r) logf(kTag, "ONNX Runtime {} loaded", (*r)->version);
    else log_line(kTag, fmt::format("{}; listening gives no evidence", r.error()));
    return r;
  }();
  return rt;
}

// The runtime's text of a failed status, releasing it; empty for success.
std::string message_of(const Api& a, St s) {
  if (!s) return {};
  std::string m = a.get_error_message(s);
  // Callers read empty text as success, so a failure without text must be given some.
  if (m.empty()) m = "unknown error";
  a.release_status(s);
  return m;
}

TestSeamOf<std::span<float>> g_output_seam;

}  // namespace

void set_output_seam_for_tests(std::function<void(std::span<float>)> hook) { g_output_seam.set(std::move(hook)); }

Result<std::string> runtime_version() {
  const auto& rt = runtime();
  if (!rt) return fail(rt.error());
  return (*rt)->version;
}

Result<std::pair<int, std::string>> status_round_trip(int code, const std::string& message) {
  const auto& rt = runtime();
  if (!rt) return fail(rt.error());
  const Api& a = (*rt)->api;
  St s = a.create_status(code, message.c_str());
  if (!s) return fail("no status made");
  // The string in the pair copies the runtime's text, which is gone once the status is released.
  std::pair<int, std::string> out{a.get_error_code(s), a.get_error_message(s)};
  a.release_status(s);
  return out;
}

// Owns the runtime's session. When create_session fails and leaves the pointer null, the
// destructor has nothing to release.
struct Session::State {
  const Api* api = nullptr;
  OrtSession* session = nullptr;
  ~State() {
    if (session) api->release_session(session);
  }
};

Session::Session(std::unique_ptr<State> s) : state_(std::move(s)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete State to
// delete it, and the header only declares that type.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

tl::expected<Session, SessionError> Session::open(const std::filesystem::path& model, int intra_threads) {
  const auto& rt = runtime();
  // A missing runtime is reported under the options stage, so the caller does not blame the model
  // file.
  if (!rt) return tl::unexpected(SessionError{SessionError::Stage::options, rt.error()});
  const Api& a = (*rt)->api;
  OrtSessionOptions* options = nullptr;
  if (auto m = message_of(a, a.create_session_options(&options)); !m.empty())
    return tl::unexpected(SessionError{SessionError::Stage::options, m});
  // Holds the options from here on, so a failed thread setting, a failed load and a successful
  // open all free them.
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> hold(options, a.release_session_options);
  std::string m = message_of(a, a.set_intra_op_threads(options, intra_threads));
  // One call at a time per session: no inter-op pool is needed.
  if (m.empty()) m = message_of(a, a.set_inter_op_threads(options, 1));
  if (!m.empty()) return tl::unexpected(SessionError{SessionError::Stage::options, m});
  auto state = std::make_unique<State>();
  state->api = &a;
  m = message_of(a, a.create_session((*rt)->env, model.c_str(), options, &state->session));
  if (!m.empty()) return tl::unexpected(SessionError{SessionError::Stage::load, m});
  return Session(std::move(state));
}

tl::expected<std::vector<Output>, Session::RunError> Session::run(std::span<const Input> inputs,
                                                                  std::span<const std::string> output_names) {
  const Api& a = *state_->api;
  // Dereferenced without a test: a Session exists only if open found the runtime loaded, and that
  // result never changes. A moved-from Session has no state and must not be run.
  const Runtime* rt = *runtime();
  using ValuePtr = std::unique_ptr<OrtValue, void (*)(OrtValue*)>;
  // held owns the input tensors until the function returns; values repeats the same pointers as
  // the plain array the C call wants.
  std::vector<ValuePtr> held;
  std::vector<const OrtValue*> values;
  std::vector<const char*> in_names, out_names;
  for (const auto& in : inputs) {
    OrtValue* v = nullptr;
    // Floats win if both spans are filled, and an input with neither is passed as an empty float
    // tensor. Silero's "sr" fills only ints and so becomes int64.
    bool is_float = !in.floats.empty() || in.ints.empty();
    // The tensor wraps the caller's memory without copying it, so the spans must stay valid until
    // the run is over. The casts drop const only because the C signature takes a plain void
    // pointer.
    void* data = is_float ? const_cast<float*>(in.floats.data()) : static_cast<void*>(const_cast<int64_t*>(in.ints.data()));
    size_t bytes = is_float ? in.floats.size_bytes() : in.ints.size_bytes();
    auto m = message_of(a, a.create_tensor_with_data(rt->cpu, data, bytes, in.shape.data(), in.shape.size(),
                                                     is_float ? kElementFloat : kElementInt64, &v));
    if (!m.empty()) return tl::unexpected(RunError{RunError::Step::input, in.name, m});
    held.emplace_back(v, a.release_value);
    values.push_back(v);
    in_names.push_back(in.name.c_str());
  }
  for (const auto& n : output_names) out_names.push_back(n.c_str());
  // Null entries ask the runtime to allocate the outputs itself.
  std::vector<OrtValue*> outs(out_names.size(), nullptr);
  auto m = message_of(a, a.run(state_->session, nullptr, in_names.data(), values.data(), values.size(),
                               out_names.data(), out_names.size(), outs.data()));
  std::vector<ValuePtr> out_held;
  // Ownership is taken before the error is looked at, so outputs of a failed run are released too;
  // unique_ptr skips those still null.
  for (auto* v : outs) out_held.emplace_back(v, a.release_value);
  if (!m.empty()) return tl::unexpected(RunError{RunError::Step::run, {}, m});

  std::vector<Output> result;
  for (size_t i = 0; i < outs.size(); ++i) {
    auto bad = [&](std::string text) { return tl::unexpected(RunError{RunError::Step::output, output_names[i], std::move(text)}); };
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto e = message_of(a, a.get_tensor_type_and_shape(outs[i], &info)); !e.empty()) return bad(e);
    std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> info_hold(info, a.release_type_and_shape);
    int type = 0;
    size_t rank = 0;
    if (auto e = message_of(a, a.get_tensor_element_type(info, &type)); !e.empty()) return bad(e);
    // The values are read through a float pointer below, so another element type would be misread.
    if (type != kElementFloat) return bad(fmt::format("element type {} is not float", type));
    if (auto e = message_of(a, a.get_dimensions_count(info, &rank)); !e.empty()) return bad(e);
    Output out;
    out.shape.resize(rank);
    if (auto e = message_of(a, a.get_dimensions(info, out.shape.data(), rank)); !e.empty()) return bad(e);
    // Starting from 1 gives a scalar of rank 0 its single value. Shape {2, 1, 128} gives 256, and
    // a zero dimension gives an empty vector.
    size_t count = 1;
    for (auto d : out.shape) {
      // Cast to size_t, a negative size would turn into a huge count.
      if (d < 0) return bad("negative dimension");
      count *= static_cast<size_t>(d);
    }
    void* data = nullptr;
    if (auto e = message_of(a, a.get_tensor_mutable_data(outs[i], &data)); !e.empty()) return bad(e);
    auto* f = static_cast<const float*>(data);
    // Copied, because the tensor's memory is released with out_held on return.
    out.values.assign(f, f + count);
    g_output_seam.run(out.values);
    result.push_back(std::move(out));
  }
  return result;
}

}  // namespace tobrel::align::onnx
