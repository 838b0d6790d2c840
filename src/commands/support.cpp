// send_diagnostics_to_support: checks, upload and the receipts log.
#include "commands/support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "age/age.hpp"
#include "common/build_settings.hpp"
#include "common/files.hpp"
#include "commands/app_commands.hpp"
#include "lib/runtime.hpp"
#include "process/process.hpp"

namespace tobrel::commands {
namespace {

constexpr std::string_view k_not_ours = "That is not a sealed record this app wrote, so nothing was sent.";
constexpr std::string_view k_gone = "The record is no longer on this computer, so nothing was sent.";
constexpr std::string_view k_too_large = "That record is larger than support accepts, so nothing was sent.";
constexpr std::string_view k_not_sealed = "That file is not a sealed record, so nothing was sent.";
constexpr std::string_view k_unreachable = "Couldn't reach the Tobrel server. The record is still on this computer.";

// The reason lands in the brackets: "no-device-id" gives "This record couldn't be sent
// (no-device-id)."
std::string not_sent(std::string_view why) { return "This record couldn't be sent (" + std::string(why) + ")."; }

// Two shapes pass: "a_diagnostics.age", and "a_failure_1.age", where "_failure_" may stand
// anywhere before the ending. This looks at the name alone; the folder and the content are checked
// later.
bool accepted_name(std::string_view name) {
  return name.ends_with("_diagnostics.age") ||
         (name.ends_with(".age") && name.find("_failure_") != std::string_view::npos);
}

// Compares whole path components, not characters, so /x/diag does not contain
// /x/diagnostics/a.age. Both paths must already be canonical, since a symlink or ".." would be
// compared as plain text.
bool inside(const fs::path& dir, const fs::path& file) {
  auto d = dir.begin(), f = file.begin();
  for (; d != dir.end(); ++d, ++f)
    if (f == file.end() || *d != *f) return false;
  // The file must have a component left after the folder's; the folder itself is not inside
  // itself.
  return f != file.end();
}

// Outside text on one line of receipts.txt: control characters (C0, DEL, C1) and the Unicode
// line and paragraph separators are dropped, so a stem can never forge or break a line.
std::string one_line(std::string_view s) {
  // Invalid bytes are replaced first, so the byte patterns below meet only well-formed UTF-8 and a
  // matched lead byte is followed by its own continuation bytes.
  std::string in = process::utf8_lossy(s), out;
  for (size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x20 || c == 0x7f) continue;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. From C2 A0 on the characters are printable
    // or spaces and are kept.
    if (c == 0xC2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; the loop's own step skips the third byte.
    if (c == 0xE2 && i + 2 < in.size() && in[i + 1] == '\x80' && (in[i + 2] == '\xA8' || in[i + 2] == '\xA9')) {
      i += 2;
      continue;
    }
    out.push_back(in[i]);
  }
  return out;
}

// Local time in RFC 3339 with its UTC offset; fractional seconds in 3, 6 or 9 digits, only as
// far as needed.
std::string local_rfc3339_now() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  long nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count());
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  // The shortest form that loses nothing is chosen: 250000000 ns gives ".250", 250000 ns gives
  // ".000250", and a whole second gives no fraction.
  if (nanos != 0) {
    char frac[16];
    if (nanos % 1000000 == 0) std::snprintf(frac, sizeof frac, ".%03ld", nanos / 1000000);
    else if (nanos % 1000 == 0) std::snprintf(frac, sizeof frac, ".%06ld", nanos / 1000);
    else std::snprintf(frac, sizeof frac, ".%09ld", nanos);
    out += frac;
  }
  long off = tm.tm_gmtoff;
  char zone[32];
  // The sign is written apart and the rest uses the absolute value, so an offset of -12600 seconds
  // becomes "-03:30": 12600 / 3600 is 3, and the remaining 1800 / 60 is 30.
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600, std::labs(off) % 3600 / 60);
  return out + zone;
}

// The line is built in full and written with one call on an O_APPEND descriptor, so it goes to the
// file's current end. Nothing here is reported, because the upload has already succeeded by then.
void append_receipt(const fs::path& diagnostics, std::string_view receipt, std::string_view stem) {
  std::string line = local_rfc3339_now() + "  " + one_line(receipt) + "  " + one_line(stem) + "\n";
  int fd = ::open((diagnostics / "receipts.txt").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;  // the receipt is still answered
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

std::string support_failure_text(const UploadError& error) {
  using Kind = UploadError::Kind;
  switch (error.kind) {
    case Kind::missing_token: return "This build can't reach support.";
    case Kind::unreachable: return std::string(k_unreachable);
    case Kind::rate_limited: return "Support already has today's records from this computer. Try again tomorrow.";
    case Kind::rejected: return not_sent(error.text);
    case Kind::server_unavailable: return "The Tobrel server isn't answering right now. Try again in a few minutes.";
    case Kind::update_required: return "TOBREL_UPDATE_REQUIRED";
  }
  // Reached only by a value outside the cases above. The switch has no default, so a compiler can
  // warn when a new Kind lacks its text.
  return std::string(k_unreachable);
}

// The checks run from cheap to costly, and nothing is sent until they have passed: request fields,
// name, resolved location, size, then content.
Result<std::string> send_to_support(const SupportRequest& request, const Result<std::string>& device,
                                    const UploadTarget& target, const fs::path& diagnostics) {
  if (!device) return fail(not_sent("no-device-id"));
  if (request.kind != "failure" && request.kind != "diagnostics") return fail(std::string(k_not_ours));
  fs::path given(request.path);
  for (const auto& part : given)
    if (part == "..") return fail(std::string(k_not_ours));
  std::string name = given.filename().string();
  // A name that is not valid UTF-8 changes under the lossy conversion; clearing it makes the next
  // check refuse it.
  if (process::utf8_lossy(name) != name) name.clear();
  if (name.empty() || !accepted_name(name)) return fail(std::string(k_not_ours));

  std::error_code ec;
  fs::path dir = fs::canonical(diagnostics, ec);
  if (ec) return fail(std::string(k_not_ours));
  // Resolving follows symlinks, so a link inside the folder that points elsewhere fails the
  // inside() check below. A path that cannot be resolved is answered as a record that is gone.
  fs::path file = fs::canonical(given, ec);
  if (ec) return fail(std::string(k_gone));
  if (!inside(dir, file) || !fs::is_regular_file(file, ec)) return fail(std::string(k_not_ours));

  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return fail(std::string(k_gone));
  // Checked before reading, so an oversized file is not loaded into memory. A record of exactly
  // 2097152 bytes still passes.
  if (static_cast<uint64_t>(st.st_size) > k_max_support_record_bytes) return fail(std::string(k_too_large));
  auto bytes = files::read_file(file);
  if (!bytes) return fail(std::string(k_gone));
  // The file may have grown between the stat and the read, so the limit is applied again to the
  // bytes that will be sent.
  if (bytes->size() > k_max_support_record_bytes) return fail(std::string(k_too_large));
  if (!bytes->starts_with(age::k_version_line)) return fail(std::string(k_not_sealed));

  nlohmann::json record = {{"app_version", std::string(build::version())},
                           {"export_date", request.export_date},
                           {"kind", request.kind},
                           {"project_stem", request.project_stem},
                           {"sealed_base64", encode_base64(*bytes)}};
  auto receipt = post_diagnostics(target, *device, record);
  if (!receipt) return fail(support_failure_text(receipt.error()));
  append_receipt(dir, *receipt, request.project_stem);
  return *receipt;
}

}  // namespace tobrel::commands

template <>
struct tobrel::json::Describe<tobrel::commands::SupportRequest> {
  using R = tobrel::commands::SupportRequest;
  static constexpr auto fields = std::make_tuple(required("path", &R::path), required("projectStem", &R::project_stem),
                                                 required("exportDate", &R::export_date), required("kind", &R::kind));
};

namespace tobrel::commands {
namespace {

using ipc::CommandCall;
using ipc::CommandKind;
using ipc::CommandRow;
using ipc::Json;

// The device id goes in as an unchecked Result, since send_to_support turns its failure into the
// user's sentence. The lambda borrows request, so it relies on blocking_or returning only after it
// has finished.
Result<Json> send_diagnostics_to_support(const CommandCall& call) {
  auto request = ipc::args<SupportRequest>(call);
  if (!request) return fail(std::move(request).error());
  return runtime::blocking_or(k_unreachable, [&]() -> Result<Json> {
    auto receipt = send_to_support(*request, current_device_id(), diagnostics_target(), diagnostics_dir());
    if (!receipt) return fail(std::move(receipt).error());
    return Json(*receipt);
  });
}

const CommandRow k_support_rows[] = {
    {"send_diagnostics_to_support", CommandKind::async, &send_diagnostics_to_support},
};

}  // namespace

std::span<const CommandRow> support_commands() { return k_support_rows; }

}  // namespace tobrel::commands
