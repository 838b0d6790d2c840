// send_diagnostics_to_support: every refusal before an upload, the answers' sentences and the
// receipts log, against a loopback HTTPS server.
#include "commands/support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "age/age.hpp"
#include "common/build_settings.hpp"
#include "https_server.hpp"

namespace tobrel::commands {
namespace {

// The refusals are compared word for word, so a change to a sentence in the command has to be made
// here too.
const std::string k_not_ours = "That is not a sealed record this app wrote, so nothing was sent.";
const std::string k_gone = "The record is no longer on this computer, so nothing was sent.";
const std::string k_too_large = "That record is larger than support accepts, so nothing was sent.";
const std::string k_not_sealed = "That file is not a sealed record, so nothing was sent.";

class Support : public ::testing::Test {
 protected:

  // Member order matters: diagnostics is built from root, and target asks the server for its
  // address, so root and server must come before them.
  test::TempDir root;
  fs::path diagnostics = root / "diagnostics";
  test::HttpsServer server;
  UploadTarget target{server.url(), "tok", test::shared_ca_file()};
  // Held as a Result because send_to_support takes the identifier together with its possible
  // failure; one test passes a failed one instead.
  Result<std::string> device = std::string("3f2b6c1e-8d4a-4b7e-9c2f-1a2b3c4d5e6f");

  // Pads a real sealed record with x up to total bytes, so its beginning stays genuine at any
  // size. A total at or below the record's own length, such as the default 0, adds nothing.
  std::string sealed(size_t total = 0) {
    std::string s = *seal_diagnostics("export diagnostics");
    if (total > s.size()) s.append(total - s.size(), 'x');
    return s;
  }
  fs::path put(const std::string& name, const std::string& bytes) {
    test::write_text(diagnostics / name, bytes);
    return diagnostics / name;
  }
  Result<std::string> send(const fs::path& path, const std::string& kind = "diagnostics", const std::string& stem = "Film") {
    return send_to_support({path.string(), stem, "2024-05-01", kind}, device, target, diagnostics);
  }
};

TEST_F(Support, RefusesAnythingButItsOwnSealedRecords) {
  auto good = put("Film_diagnostics.age", sealed());
  put("a_failure_b.age", sealed());
  put("a_failure_.age", sealed());
  put("a_failure.age", sealed());
  put("a_diagnostics.txt", sealed());
  put("a.age", sealed());
  // The size limit is inclusive: a record of exactly the maximum is sent, and one byte more is
  // refused.
  put("big_diagnostics.age", sealed(k_max_support_record_bytes + 1));
  put("exact_diagnostics.age", sealed(k_max_support_record_bytes));
  put("plain_diagnostics.age", "hello, not sealed at all");
  // The version line alone, with nothing after it, does not pass as a sealed record.
  put("short_diagnostics.age", "age-encryption.org/v1");
  put("armoured_diagnostics.age", "-----BEGIN AGE ENCRYPTED FILE-----\n");
  test::write_text(root / "elsewhere_diagnostics.age", sealed());
  // Links are judged by where they lead: the one leaving the folder is refused, the one to a
  // record inside it is sent.
  fs::create_symlink(root / "elsewhere_diagnostics.age", diagnostics / "out_diagnostics.age");
  fs::create_symlink(diagnostics / "a_failure_b.age", diagnostics / "in_diagnostics.age");
  fs::create_directories(diagnostics / "dir_diagnostics.age");

  struct Row {
    fs::path path;
    std::string kind;
    std::string answer;  // "" when it is sent
  };
  // Kinds are case-sensitive, and a path with .. in it is refused even though it leads to the good
  // record. A failure record needs the underscore after the word: a_failure_.age passes with
  // nothing behind it, a_failure.age does not. The missing file has an acceptable name and folder,
  // which is why it gets a sentence of its own.
  const Row rows[] = {
      {good, "Diagnostics", k_not_ours},
      {good, "crash", k_not_ours},
      {diagnostics / ".." / "diagnostics" / "Film_diagnostics.age", "diagnostics", k_not_ours},
      {diagnostics / "", "diagnostics", k_not_ours},
      {diagnostics / "a_failure.age", "failure", k_not_ours},
      {diagnostics / "a_diagnostics.txt", "diagnostics", k_not_ours},
      {diagnostics / "a.age", "failure", k_not_ours},
      {diagnostics / "out_diagnostics.age", "diagnostics", k_not_ours},
      {diagnostics / "dir_diagnostics.age", "diagnostics", k_not_ours},
      {root / "elsewhere_diagnostics.age", "diagnostics", k_not_ours},
      {diagnostics / "gone_diagnostics.age", "diagnostics", k_gone},
      {diagnostics / "big_diagnostics.age", "diagnostics", k_too_large},
      {diagnostics / "plain_diagnostics.age", "diagnostics", k_not_sealed},
      {diagnostics / "short_diagnostics.age", "diagnostics", k_not_sealed},
      {diagnostics / "armoured_diagnostics.age", "diagnostics", k_not_sealed},
      {good, "diagnostics", ""},
      {diagnostics / "a_failure_b.age", "failure", ""},
      {diagnostics / "a_failure_.age", "diagnostics", ""},  // the kind need not match the name
      {diagnostics / "in_diagnostics.age", "diagnostics", ""},
      {diagnostics / "exact_diagnostics.age", "diagnostics", ""},
  };
  size_t uploads = 0;
  for (const auto& row : rows) {
    auto r = send(row.path, row.kind);
    if (row.answer.empty()) {
      ASSERT_TRUE(r) << row.path << ": " << r.error();
      // The test server's answer when no reply has been queued.
      EXPECT_EQ(*r, "r-default");
      ++uploads;
    } else {
      ASSERT_FALSE(r) << row.path;
      EXPECT_EQ(r.error(), row.answer) << row.path;
    }
    // Compared after every row, so a refusal that still reached the server fails at the row that
    // caused it.
    EXPECT_EQ(server.seen().size(), uploads) << row.path;
  }
  // Without the diagnostics folder nothing is this app's; without an identifier nothing goes.
  EXPECT_EQ(send_to_support({good.string(), "F", "d", "diagnostics"}, device, target, root / "none").error(), k_not_ours);
  // The answer carries just a short code; the reason the identifier could not be read is left out
  // of it.
  EXPECT_EQ(send_to_support({good.string(), "F", "d", "diagnostics"}, fail("device_id: HOME not set"), target, diagnostics).error(),
            "This record couldn't be sent (no-device-id).");
}

TEST_F(Support, UploadsTheFileUnchangedAndLogsTheReceiptOnOneLine) {
  std::string bytes = sealed();
  auto path = put("Film_failure_2.age", bytes);
  // In the raw string \n is a JSON escape, so the decoded receipt ends in a real line break, which
  // must not reach the log.
  server.queue({200, R"({"receipt":"RCPT-9\n"})"});
  // The stem mixes in a line feed, two ASCII control characters, U+0085 and U+2028. The literal is
  // split before Cut because C is a hex digit and would otherwise be taken into the \xa8 escape.
  auto r = send(path, "failure", "My\nFilm\x01\x7f\xc2\x85 \xe2\x80\xa8" "Cut");
  ASSERT_TRUE(r) << r.error();
  auto body = nlohmann::json::parse(server.seen().at(0).body);
  // The upload keeps the stem exactly as given; the cleaning seen below applies to the log line.
  // Comparing the whole object also catches any extra field.
  EXPECT_EQ(body, (nlohmann::json{{"app_version", std::string(build::version())},
                                  {"export_date", "2024-05-01"},
                                  {"kind", "failure"},
                                  {"project_stem", "My\nFilm\x01\x7f\xc2\x85 \xe2\x80\xa8" "Cut"},
                                  {"sealed_base64", encode_base64(bytes)}}));
  std::string log = test::read_text(diagnostics / "receipts.txt");
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  // Two spaces separate the columns, so the first pair ends the time. The single space in the stem
  // survives, giving "MyFilm Cut".
  auto first_gap = log.find("  ");
  EXPECT_EQ(log.substr(first_gap), "  RCPT-9  MyFilm Cut\n");
  std::string when = log.substr(0, first_gap);  // 2024-05-01T10:11:12[.fff]+02:00
  EXPECT_EQ(when[10], 'T');
  // An offset such as +02:00 takes the last six characters, so its sign is at size - 6 and its
  // colon at size - 3. Counting from the end works with or without fractions of a second.
  EXPECT_TRUE(when[when.size() - 6] == '+' || when[when.size() - 6] == '-') << when;
  EXPECT_EQ(when[when.size() - 3], ':') << when;

  // Sending again uploads again and appends.
  ASSERT_TRUE(send(path, "failure", "Second"));
  EXPECT_EQ(server.seen().size(), 2u);
  log = test::read_text(diagnostics / "receipts.txt");
  EXPECT_TRUE(log.ends_with("  r-default  Second\n"));
}

TEST_F(Support, EachUploadFailureHasItsSentence) {
  auto path = put("Film_diagnostics.age", sealed());
  struct Row {
    int status;
    std::string body;
    std::string answer;
  };
  // A code in the reply's body is shown in brackets, while an empty 401 still becomes
  // unauthorized. A 200 without a receipt counts as a failure, and update_required gives a bare
  // marker, not a sentence.
  const Row rows[] = {
      {401, "", "This record couldn't be sent (unauthorized)."},
      {200, "{}", "This record couldn't be sent (no_receipt)."},
      {403, R"({"code":"device_blocked"})", "This record couldn't be sent (device_blocked)."},
      {426, R"({"code":"update_required"})", "TOBREL_UPDATE_REQUIRED"},
      {429, "", "Support already has today's records from this computer. Try again tomorrow."},
      {500, "", "The Tobrel server isn't answering right now. Try again in a few minutes."},
      {302, "", "This record couldn't be sent (redirect_refused)."},
  };
  for (const auto& row : rows) {
    // Just the 302 row gets an address to redirect to; the others pass an empty one.
    server.queue({row.status, row.body, row.status == 302 ? "https://example.invalid/steal" : ""});
    auto r = send(path);
    ASSERT_FALSE(r) << row.status;
    EXPECT_EQ(r.error(), row.answer);
  }
  // None of the failures above may leave a line in the receipts log.
  EXPECT_FALSE(fs::exists(diagnostics / "receipts.txt"));
  // Changing target affects this test alone, since gtest builds a new fixture for each one.
  target.client_token.clear();
  EXPECT_EQ(send(path).error(), "This build can't reach support.");
  // Port 1 on the loopback address stands for a server that cannot be reached, which has a
  // different sentence from one that answers 500.
  target = {"https://127.0.0.1:1/api/diagnostics", "tok", ""};
  EXPECT_EQ(send(path).error(), "Couldn't reach the Tobrel server. The record is still on this computer.");
}

TEST_F(Support, ReceiptIsAnsweredWhenTheLogCannotBeWritten) {
  auto path = put("Film_diagnostics.age", sealed());
  // A directory cannot be opened for appending, so logging fails after the upload has succeeded.
  // The receipt must still be returned, because support already has the record.
  fs::create_directories(diagnostics / "receipts.txt");  // a folder where the log should be
  auto r = send(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "r-default");
}

}  // namespace
}  // namespace tobrel::commands
