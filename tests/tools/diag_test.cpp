// tobrel-diag run as a child: every failure message and exit status, and the round trip with
// Debian's age.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "age/age.hpp"
#include "common/test_support.hpp"
#include "process/process.hpp"

namespace tobrel {
namespace {

namespace fs = std::filesystem;

// Runs the built tool as a child with the given arguments and hands back its output, error text
// and exit status. A tool that never finished would run into the 30-second limit. `cwd` matters
// only where the tool falls back to a relative path.
process::Output diag(std::vector<std::string> args, std::optional<std::string> cwd = std::nullopt) {
  return process::run({.program = (test::build_dir() / "tobrel-diag").string(), .args = std::move(args),
                       .time_limit = std::chrono::seconds(30), .working_dir = cwd});
}

// Every test gets its own HOME in a temporary folder, so the identity that the child tool writes
// or reads is never the one of the user running the tests. `identity` is where the tool is
// expected to keep its key under that HOME.
class DiagTool : public ::testing::Test {
 protected:
  // Has to stay the first member: the initializers of `env` and `identity` read its path, and
  // members are built in declaration order and destroyed in reverse.
  test::TempDir home;
  test::ScopedEnv env{"HOME", home.path().string()};
  fs::path identity = home.path() / ".config" / "tobrel" / "diagnostics-identity.txt";

  // Creates the identity and returns the recipient, which is the first line of standard output.
  // EXPECT is used because gtest's ASSERT macros can't be used in a function that returns a value.
  std::string keygen() {
    auto out = diag({"keygen"});
    EXPECT_TRUE(out.ok()) << out.err;
    return out.out.substr(0, out.out.find('\n'));
  }
  // Encrypts with the `age` program instead of the project's own code, so opening the result
  // checks that both agree on the format. Callers in loops reuse one name, so each round replaces
  // the record before it.
  fs::path seal_with_age(const std::string& recipient, const std::string& plain, const std::string& name) {
    auto out = process::run({.program = "age", .args = {"-r", recipient, "-o", (home / name).string()}, .stdin_data = plain});
    EXPECT_TRUE(out.ok()) << out.err;
    return home / name;
  }
};

TEST_F(DiagTool, KeygenWritesAPrivateIdentityOnceAndAgeSealsToIt) {
  auto first = diag({"keygen", "extra", "words"});
  ASSERT_TRUE(first.ok()) << first.err;
  // Cuts one character off the end, whatever it is; the next check then proves that it was a
  // newline. The length of 62 rules out any further line in the output.
  std::string recipient = first.out.substr(0, first.out.size() - 1);
  EXPECT_EQ(first.out, recipient + "\n");
  EXPECT_EQ(recipient.size(), 62u);
  EXPECT_EQ(first.err, "identity written to " + identity.string() + " (mode 0600)\n");
  struct stat st;
  ASSERT_EQ(::stat(identity.c_str(), &st), 0);
  // The mask drops the file type bits that `st_mode` also carries, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = test::read_text(identity);
  EXPECT_TRUE(text.starts_with("# created by tobrel-diag keygen\n# public key: " + recipient + "\nAGE-SECRET-KEY-1"));

  // The sizes surround age's 64 KiB chunk: an empty payload, exactly one full chunk, one byte
  // more, which needs a second chunk, and a payload of 77 chunks with a partly filled last one.
  for (size_t n : {0ul, 65536ul, 65537ul, 5'000'000ul}) {
    std::string plain(n, 'a');
    // Breaks up the run of equal bytes. Since 65536 is not a multiple of 97, the marks sit at
    // different offsets from one chunk to the next, so chunks that were lost or swapped would
    // change the text.
    for (size_t i = 0; i < n; i += 97) plain[i] = static_cast<char>('a' + i % 26);
    auto record = seal_with_age(recipient, plain, "r.age");
    // Arguments after the path are ignored, as the extra words after `keygen` were above.
    auto opened = diag({"open", record.string(), "ignored-second-path"});
    ASSERT_TRUE(opened.ok()) << n << ": " << opened.err;
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of text.
    EXPECT_TRUE(opened.out == plain) << n;
    EXPECT_EQ(opened.err, "");
  }

  auto second = diag({"keygen"});
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.err, identity.string() +
                            " already exists. Refusing to overwrite it — an overwritten identity makes every sealed "
                            "diagnostics file on this computer unreadable.\n");
  // The refusal must leave the file as it was: a new key written here could not open the records
  // sealed to the old one.
  EXPECT_EQ(test::read_text(identity), text);
}

TEST_F(DiagTool, EveryFailureIsOneLineAndStatusOne) {
  std::string recipient = keygen();
  // A second key pair whose secret half is never written to the identity file, so a record sealed
  // to it is well formed but can't be opened here.
  auto other = *age::generate_identity();
  std::string plain = "report text\n";
  auto good = seal_with_age(recipient, plain, "good.age");
  auto foreign = seal_with_age(age::format_recipient(other.recipient()), plain, "foreign.age");
  std::string sealed = test::read_text(good);
  // The header stays whole, so the file is still recognised as age. The five lost bytes belong to
  // the 16-byte tag that ends the payload's only chunk, so the failure comes while reading the
  // plaintext.
  test::write_text(home / "cut.age", sealed.substr(0, sealed.size() - 5));
  test::write_text(home / "not-age.txt", "hello\n");
  // With no `-o`, age writes the armoured text to standard output. The tool takes the binary form
  // only and answers as it does for a file that isn't age at all.
  auto armoured = process::run({.program = "age", .args = {"-a", "-r", recipient}, .stdin_data = plain});
  test::write_text(home / "armoured.age", armoured.out);
  // This record decrypts without error, but FF and FE can't occur in UTF-8, so it is the text
  // check that refuses it.
  auto binary = *age::encrypt("\xff\xfe", std::vector{*age::parse_recipient(recipient)});
  test::write_text(home / "binary.age", binary);

  const std::string usage = "usage: tobrel-diag keygen | tobrel-diag open <file.age>\n";
  struct Row {
    std::vector<std::string> args;
    std::string err;  // exact, or a prefix when it ends in "…"
  };
  const Row rows[] = {
      {{}, usage},
      {{"Keygen"}, usage},
      {{"OPEN", "x"}, usage},
      {{"open"}, "usage: tobrel-diag open <file.age>\n"},
      {{"open", (home / "missing.age").string()}, "could not read " + (home / "missing.age").string() + ": No such file or directory\n"},
      {{"open", (home / "not-age.txt").string()}, "not an age file: …"},
      {{"open", (home / "armoured.age").string()}, "not an age file: …"},
      {{"open", (home / "foreign.age").string()}, "could not decrypt: No matching keys found\n"},
      {{"open", (home / "cut.age").string()}, "could not read plaintext: …"},
      {{"open", (home / "binary.age").string()}, "could not read plaintext: …"},
  };
  for (const auto& row : rows) {
    auto out = diag(row.args);
    std::string label = row.args.empty() ? "(none)" : row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : "");
    // Tells a normal exit with status 1 apart from a child that ended in another way, such as by a
    // signal.
    EXPECT_EQ(out.outcome, process::Outcome::exited) << label;
    EXPECT_EQ(out.exit_status, 1) << label;
    EXPECT_EQ(out.out, "") << label;
    if (row.err.ends_with("…")) {
      // "…" takes three bytes in UTF-8, so its length is measured and not assumed to be one.
      std::string prefix = row.err.substr(0, row.err.size() - std::string("…").size());
      EXPECT_TRUE(out.err.starts_with(prefix)) << label << ": " << out.err;
      // The first newline must also be the last character, which holds the loosely matched
      // messages to one line too.
      EXPECT_EQ(out.err.find('\n'), out.err.size() - 1) << label << ": " << out.err;
    } else {
      EXPECT_EQ(out.err, row.err) << label;
    }
  }
}

TEST_F(DiagTool, IdentityFileReadingRules) {
  std::string recipient = keygen();
  std::string text = test::read_text(identity);
  // The two comment lines above the key don't contain this marker, so the text from here on is the
  // key and its newline, which the next line drops. The rows can then put their own white space
  // around the bare key.
  std::string secret = text.substr(text.find("AGE-SECRET-KEY-"));
  secret.pop_back();
  auto record = seal_with_age(recipient, "x", "r.age");
  auto other = age::format_identity(*age::generate_identity());
  struct Row {
    std::string file;
    bool opens;
  };
  // Comments, blank lines and lines that don't parse as a key are passed over without an error of
  // their own; only a file with no usable key fails. The last row shows that every identity is
  // tried: the first is valid but doesn't match the record.
  const Row rows[] = {
      {"# only a comment\n\n   \n", false},
      {"not-a-key\nAGE-SECRET-KEY-1QQQ\n", false},
      {"# c\r\n  \t" + secret + "  \r\n", true},
      {"\xc2\xa0" + secret + "\xe3\x80\x80\n", true},  // Unicode white space around it
      {other + "\n" + secret + "\n", true},            // an older identity below a newer one
  };
  for (const auto& row : rows) {
    fs::permissions(identity, fs::perms::owner_write, fs::perm_options::add);
    test::write_text(identity, row.file);
    auto out = diag({"open", record.string()});
    if (row.opens) {
      EXPECT_TRUE(out.ok()) << row.file << out.err;
      EXPECT_EQ(out.out, "x");
    } else {
      EXPECT_EQ(out.exit_status, 1);
      EXPECT_EQ(out.err, "no age identity found in " + identity.string() + "\n");
    }
  }
  // A file that isn't UTF-8 counts as unreadable, not as one without a key, and so its message
  // adds how to recover.
  test::write_text(identity, "\xff\n");
  auto bad = diag({"open", record.string()});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_TRUE(bad.err.starts_with("could not read " + identity.string() + ": ")) << bad.err;
  EXPECT_TRUE(bad.err.ends_with(" — restore the identity from a backup, or move this file aside and run `tobrel-diag keygen`\n")) << bad.err;
}

TEST_F(DiagTool, MissingIdentityAndDanglingLinkAndUnsetHome) {
  // `whatever.age` doesn't exist either, yet the message names the identity: that is read before
  // the record.
  auto none = diag({"open", "whatever.age"});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_EQ(none.err, "could not read " + identity.string() + ": No such file or directory — run `tobrel-diag keygen` first\n");

  fs::create_directories(identity.parent_path());
  // A check that follows the link finds no file, so the "already exists" refusal doesn't apply.
  // Creating the file exclusively still fails, because the link itself occupies the name, and
  // nothing may appear at its target.
  fs::create_symlink(home / "nowhere", identity);
  auto dangling = diag({"keygen"});
  EXPECT_EQ(dangling.exit_status, 1);
  EXPECT_EQ(dangling.err, "could not write " + identity.string() + ": File exists\n");
  EXPECT_FALSE(fs::exists(home / "nowhere"));

  // Removes HOME on top of the fixture's setting. The tool then falls back to the current folder,
  // so the run gets one inside the temporary home to keep the file out of the real working
  // directory.
  test::ScopedEnv no_home("HOME", std::nullopt);
  fs::create_directories(home / "cwd");
  auto rel = diag({"keygen"}, (home / "cwd").string());
  EXPECT_TRUE(rel.ok()) << rel.err;
  EXPECT_EQ(rel.err, "identity written to ./.config/tobrel/diagnostics-identity.txt (mode 0600)\n");
  EXPECT_TRUE(fs::exists(home / "cwd" / ".config" / "tobrel" / "diagnostics-identity.txt"));
}

// Inputs that never end or are not files end in the tool's own texts, at once.
TEST_F(DiagTool, DevicesAndEndlessInputsAreRefused) {
  std::string recipient = keygen();
  auto zero = diag({"open", "/dev/zero"});
  EXPECT_EQ(zero.exit_status, 1);
  EXPECT_EQ(zero.err, "could not read /dev/zero: not a file or a pipe\n");

  const fs::path record = seal_with_age(recipient, "x", "r.age");
  fs::rename(identity, home / "kept-identity.txt");
  // The link is followed, so what counts is the kind of file it leads to. The record was sealed
  // beforehand and is sound, which leaves the identity as the only cause of failure.
  fs::create_symlink("/dev/zero", identity);
  auto linked = diag({"open", record.string()});
  EXPECT_EQ(linked.exit_status, 1);
  EXPECT_EQ(linked.err, "could not read " + identity.string() +
                            ": not a file or a pipe — restore the identity from a backup, or move this file aside and run "
                            "`tobrel-diag keygen`\n");
  fs::remove(identity);
  // Two MiB of `#` is a valid comment without a key. The size limit must answer first, or the
  // message would be "no age identity found".
  test::write_text(identity, std::string(size_t{2} << 20, '#'));
  auto huge = diag({"open", record.string()});
  EXPECT_EQ(huge.exit_status, 1);
  EXPECT_TRUE(huge.err.starts_with("could not read " + identity.string() + ": larger than 1 MiB — restore")) << huge.err;
}

TEST_F(DiagTool, TextIsCheckedAcrossChunkEdgesAndPipesAreRead) {
  std::string recipient = keygen();
  const size_t edge = age::k_chunk_size;
  struct Row {
    std::string plain;
    bool opens;
  };
  // In the first row C3 is the last byte of chunk one and A9 the first of chunk two; in the second
  // the four bytes split two and two. A check that looked at each chunk alone would refuse both.
  // The last row ends one byte short of a three-byte character, so bytes still pending at the end
  // must count as an error.
  const Row rows[] = {
      {std::string(edge - 1, 'a') + "\xc3\xa9" + "tail", true},              // é split by the chunk edge
      {std::string(edge - 2, 'a') + "\xf0\x9f\x8e\xac" + "tail", true},     // a 4-byte character split
      {std::string(edge - 1, 'a') + "\xc3" + "b", false},                    // a lead byte without its tail
      {std::string(2 * edge, 'a') + "\xe2\x82", false},                      // cut at the very end
  };
  for (const auto& row : rows) {
    auto record = seal_with_age(recipient, row.plain, "edge.age");
    auto out = diag({"open", record.string()});
    EXPECT_EQ(out.ok(), row.opens) << row.plain.size() << ": " << out.err;
    if (row.opens) EXPECT_TRUE(out.out == row.plain);
    else EXPECT_EQ(out.err, "could not read plaintext: the plaintext is not valid UTF-8\n");
  }
  // A record that is not a regular file (here a pipe) is read whole, then opened the same way.
  auto record = seal_with_age(recipient, "through a pipe", "pipe.age");
  // Process substitution needs bash; it passes the tool a path that leads to a pipe. The script is
  // wrapped in single quotes, so none of the inserted paths may contain one.
  std::string cmd = "bash -c '\"" + (test::build_dir() / "tobrel-diag").string() + "\" open <(cat \"" + record.string() +
                    "\") >\"" + (home / "pipe.out").string() + "\"'";
  ASSERT_EQ(test::sh(cmd), 0);
  EXPECT_EQ(test::read_text(home / "pipe.out"), "through a pipe");
}

TEST_F(DiagTool, ReaderThatStopsEarlyIsNotAFailure) {
  std::string recipient = keygen();
  auto record = seal_with_age(recipient, std::string(5'000'000, 'z'), "big.age");
  std::string status_file = (home / "status").string();
  // `head` leaves after one byte while megabytes are still to come, so the tool's later writes
  // meet a closed pipe. PIPESTATUS[0] is the tool's own status; `$?` would give that of `head`.
  std::string cmd = "bash -c '\"" + (test::build_dir() / "tobrel-diag").string() + "\" open \"" + record.string() +
                    "\" 2>\"" + (home / "err").string() + "\" | head -c1 >/dev/null; echo ${PIPESTATUS[0]} >\"" +
                    status_file + "\"'";
  ASSERT_EQ(test::sh(cmd), 0);
  EXPECT_EQ(test::read_text(status_file), "0\n");
  EXPECT_EQ(test::read_text(home / "err"), "");
}

// The record is damaged in place once the tool has begun to print: what it prints is still the
// whole record it verified, never a part followed by a failure.
TEST_F(DiagTool, RecordDamagedWhilePrintingStillGivesTheVerifiedWhole) {
  std::string recipient = keygen();
  std::string plain(5'000'000, 'q');
  for (size_t i = 0; i < plain.size(); i += 101) plain[i] = static_cast<char>('a' + i % 26);
  auto record = seal_with_age(recipient, plain, "damaged.age");
  const std::string status_file = (home / "status").string();
  const std::string cmd = "\"" + (test::build_dir() / "tobrel-diag").string() + "\" open \"" + record.string() +
                          "\" 2>\"" + (home / "err").string() + "\"; echo $? >\"" + status_file + "\"";
  // The shell writes the status file only after the tool has ended, and `pclose` waits for the
  // shell, so both files are complete when they are read below.
  FILE* out = ::popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string printed(1, '\0');
  // The first byte means the checking pass is over; the pipe then holds the tool back.
  ASSERT_EQ(std::fread(printed.data(), 1, 1, out), 1u);
  {
    // Opening for both reading and writing keeps the existing content; output alone would truncate
    // the record. The offset lies far beyond what the pipe can have taken by now, and the block's
    // end flushes the zeros before reading resumes.
    std::fstream f(record, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4'000'000);
    const std::string zeros(4096, '\0');
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  char chunk[1 << 16];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) printed.append(chunk, n);
  ::pclose(out);
  EXPECT_EQ(test::read_text(status_file), "0\n");
  EXPECT_EQ(test::read_text(home / "err"), "");
  EXPECT_TRUE(printed == plain) << printed.size();
  // A copy damaged before it is opened prints nothing at all.
  auto damaged = diag({"open", record.string()});
  EXPECT_EQ(damaged.exit_status, 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err, "could not read plaintext: the payload failed to authenticate (altered or cut short)\n");
}

}  // namespace
}  // namespace tobrel
