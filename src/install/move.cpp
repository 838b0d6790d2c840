// The sweep of interrupted moves and the move itself: stage, verify, replace, put into place,
// and roll back whatever a failure left half done.
#include <dirent.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/text_parse.hpp"
#include "install/install.hpp"
#include "process/process.hpp"

namespace tobrel::install {
namespace {

// Returns 0 or the errno of the first removal that failed. A mark that is absent, or a file system
// without extended attributes, counts as success.
int remove_marks(const char* path) {
  for (const char* name : {"user.xdg.origin.url", "user.xdg.referrer.url"})
    if (::lremovexattr(path, name) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  return 0;
}

// A failed trashing becomes a report line, so the sweep goes on with the next entry.
void trash_line(std::vector<std::string>& lines, const fs::path& entry, const Ops& ops) {
  if (auto r = ops.trash(entry); r) lines.push_back(fmt::format("sweep: moved {} to the Trash", entry.string()));
  else lines.push_back(fmt::format("sweep: could not trash {}: {}", entry.string(), r.error()));
}

}  // namespace

Ops::Ops()
    : rename([](const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; }) {}

std::optional<uint32_t> incoming_pid(std::string_view name) {
  // `<=` demands at least one character between prefix and suffix, and keeps the two from
  // overlapping in a short name.
  if (name.size() <= staging_prefix.size() + staging_suffix.size()) return std::nullopt;
  if (name.substr(0, staging_prefix.size()) != staging_prefix) return std::nullopt;
  if (name.substr(name.size() - staging_suffix.size()) != staging_suffix) return std::nullopt;
  auto digits = name.substr(staging_prefix.size(), name.size() - staging_prefix.size() - staging_suffix.size());
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit value from overflowing: 4294967295 passes,
    // 4294967296 is refused.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

bool process_is_alive(int64_t pid) {
  // Beyond pid_t, kill() would read the id as a negative group (-1: every process).
  if (pid < 1 || pid > INT_MAX) return false;
  // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs to
  // another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool path_exists_no_follow(const fs::path& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link still counts as something in the way.
  return ::lstat(path.c_str(), &st) == 0;
}

Result<void> copy_tree(const fs::path& source, const fs::path& destination) {
  // The arguments go as a list, and `--` keeps a path starting with a dash from being read as an
  // option.
  auto out = process::run({.program = "/bin/cp", .args = {"-a", "--", source.string(), destination.string()}});
  if (out.outcome == process::Outcome::could_not_start) return fail("cp: " + out.start_error);
  if (out.ok()) return {};
  std::error_code ec;
  // cp may have written part of the tree before failing. An error from this clean-up is dropped,
  // so the caller gets cp's own reason.
  fs::remove_all(destination, ec);
  auto err = std::string(trim_blank(out.err_text()));
  return fail("cp: " + (err.empty() ? out.describe() : err));
}

Result<void> move_to_trash(const fs::path& path) {
  if (!g_utf8_validate(path.c_str(), -1, nullptr)) return fail("path is not UTF-8");
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return {};
  // The text is copied before g_error_free releases it.
  std::string message = error && error->message && *error->message ? error->message : "g_file_trash failed";
  if (error) g_error_free(error);
  return fail(message);
}

Result<void> clear_download_marks(const fs::path& root) {
  // The iterator yields only what lies below root, so root itself is done first.
  if (int err = remove_marks(root.c_str())) return fail(fmt::format("{}: {}", root.string(), files::os_error_text(err)));
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (int err = remove_marks(it->path().c_str()))
      return fail(fmt::format("{}: {}", it->path().string(), files::os_error_text(err)));
  if (ec) return fail(fmt::format("{}: {}", root.string(), files::os_error_text(ec.value())));
  return {};
}

std::vector<std::string> sweep_incoming_copies(const Layout& layout, pid_t own_pid, const Ops& ops) {
  std::vector<std::string> lines;
  DIR* listing = ::opendir(layout.applications_dir.c_str());
  if (!listing) return lines;
  // Names are collected and the listing closed first, because the second loop renames and trashes
  // entries of this same directory.
  std::vector<std::pair<fs::path, uint32_t>> entries;
  while (dirent* e = ::readdir(listing)) {
    std::string_view name = e->d_name;
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) continue;
    if (auto pid = incoming_pid(name)) entries.emplace_back(layout.applications_dir / std::string(name), *pid);
  }
  ::closedir(listing);

  const auto target = layout.target();
  for (const auto& [entry, pid] : entries) {
    // A folder with our own id was left by an earlier process that had the same id.
    if (static_cast<int64_t>(pid) != own_pid && ops.alive(pid)) {
      lines.push_back(fmt::format("sweep: {} belongs to a running process — left", entry.string()));
      continue;
    }
    // Once a target exists, a leftover is not needed. This also settles several leftovers: the
    // first that verifies and renames becomes the target, and later ones that are not in use go to
    // the Trash here.
    if (path_exists_no_follow(target)) {
      trash_line(lines, entry, ops);
      continue;
    }
    if (auto verified = ops.verify(entry); !verified) {
      lines.push_back(fmt::format("sweep: {} failed verification: {}", entry.string(), verified.error()));
      trash_line(lines, entry, ops);
      continue;
    }
    (void)ops.clear_marks(entry);
    // On failure the entry keeps its staging name, so a later sweep can try it again.
    if (int err = ops.rename(entry, target); err == 0)
      lines.push_back(fmt::format("sweep: put {} into place as {}", entry.string(), target.string()));
    else
      lines.push_back(fmt::format("sweep: could not put {} into place: {}", entry.string(), files::os_error_text(err)));
  }
  for (const auto& line : lines) log_line("[install]", line);
  return lines;
}

// Undoes the staging step and returns the message to fail with. A moved staging folder is the
// source itself, so it is renamed back and not deleted; a copied one can be removed because the
// source is still in its place.
std::string roll_back_staging(bool moved, const fs::path& staging, const fs::path& source, const std::string& message,
                              const Ops& ops) {
  if (moved) {
    if (int err = ops.rename(staging, source); err != 0)
      return fmt::format("{}; and moving it back failed: {} (it is at {})", message, files::os_error_text(err),
                         staging.string());
    return message;
  }
  std::error_code ec;
  fs::remove_all(staging, ec);
  return message;
}

// The new copy is staged and verified before the old target is touched, so a failure up to then
// leaves the installed copy as it was. A source that had to be copied is given up last.
Result<void> move_into_applications(const MovePlan& plan, const std::optional<Layout>& layout, pid_t own_pid,
                                    const Ops& ops) {
  if (!layout) return fail("~/Applications is not writable by this user");
  const auto& apps = layout->applications_dir;
  std::error_code ec;
  fs::create_directories(apps, ec);  // a fresh account has none yet; the access test says the rest
  if (::access(apps.c_str(), W_OK) != 0) return fail(fmt::format("{} is not writable by this user", apps.string()));

  const auto staging = layout->staging(own_pid);
  const auto target = layout->target();
  if (path_exists_no_follow(staging))
    return fail(fmt::format("{} is already there (an earlier attempt); it was left alone", staging.string()));

  bool moved = false;
  if (plan.move) {
    // rename cannot cross file systems: EXDEV leaves `moved` false and the copy below takes over.
    // Any other error ends the attempt with the source still in its place.
    int err = ops.rename(plan.source, staging);
    if (err == 0) moved = true;
    else if (err != EXDEV)
      return fail(fmt::format("move {} → {}: {}", plan.source.string(), staging.string(), files::os_error_text(err)));
  }
  if (!moved)
    if (auto copied = ops.copy(plan.source, staging); !copied) return fail(copied.error());

  if (auto verified = ops.verify(staging); !verified)
    return fail(roll_back_staging(moved, staging, plan.source, "signature check failed: " + verified.error(), ops));

  if (auto cleared = ops.clear_marks(staging); !cleared) logf("[install]", "clearing quarantine: {}", cleared.error());

  // rename cannot replace a directory that is not empty, so the old copy has to leave first.
  if (path_exists_no_follow(target))
    if (auto trashed = ops.trash(target); !trashed)
      return fail(roll_back_staging(
          moved, staging, plan.source,
          fmt::format("could not move the old {} to the Trash: {}", target.string(), trashed.error()), ops));

  if (int err = ops.rename(staging, target); err != 0)
    return fail(roll_back_staging(
        moved, staging, plan.source,
        fmt::format("rename {} → {}: {}", staging.string(), target.string(), files::os_error_text(err)), ops));

  // After a move across file systems the original is still there. It goes to the Trash only now
  // that the target is in place, and failing to trash it does not undo the move.
  if (plan.move && !moved)
    if (auto trashed = ops.trash(plan.source); !trashed)
      logf("[install]", "the original at {} stays: {}", plan.source.string(), trashed.error());
  return {};
}

// Waits up to about 10 s (50 × 0.2 s) for the old process to end, so the new copy does not
// hand itself over to the still-registered old instance, then starts it and ejects the image.
const char* const relaunch_script =
    "i=0\n"
    "while /bin/kill -0 \"$1\" 2>/dev/null && [ \"$i\" -lt 50 ]; do /bin/sleep 0.2; i=$((i+1)); done\n"
    "\"$2/bin/tobrel\" &\n"
    "if [ -n \"$3\" ]; then /usr/bin/gio mount -u \"$3\"; fi\n"
    "exit 0\n";

}  // namespace tobrel::install
