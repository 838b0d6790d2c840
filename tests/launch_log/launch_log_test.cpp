/*
 * Checks the opening line of a launch log, the host facts it shows, the choice of log files by
 * name and the shape of the launch time. Facts that cannot be read become empty strings, and the
 * header then keeps its separators.
 */
#include "launch_log/launch_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/test_support.hpp"

namespace tobrel::launch_log {
namespace {

TEST(LaunchLog, HeaderLine) {
  HostFacts facts{"Debian GNU/Linux 12 (bookworm)", "Standard PC"};
  EXPECT_EQ(header_line("1.0.2", facts, "2025-03-04-091502"),
            "tobrel 1.0.2 \u00b7 Debian GNU/Linux 12 (bookworm) \u00b7 Standard PC \u00b7 launched 2025-03-04-091502\n");
  EXPECT_EQ(header_line("1.0.2", {}, "t"), "tobrel 1.0.2 \u00b7  \u00b7  \u00b7 launched t\n");
}

TEST(LaunchLog, HostFactsFromFiles) {
  test::TempDir dir;
  test::write_text(dir / "os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  test::write_text(dir / "product", "KVM Box\n");
  auto f = read_host_facts(dir / "os-release", dir / "product");
  EXPECT_EQ(f.os_version, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(f.model, "KVM Box");
  auto missing = read_host_facts(dir / "nope", dir / "nope");
  EXPECT_EQ(missing.os_version, "");
  EXPECT_EQ(missing.model, "");
  // These two bytes are not valid UTF-8, so the model must come back empty.
  test::write_text(dir / "bad", std::string("\xff\xfe", 2));
  EXPECT_EQ(read_host_facts(dir / "nope", dir / "bad").model, "");
}

TEST(LaunchLog, ListingGivesOnlyLaunchLogNames) {
  test::TempDir dir;
  for (auto n : {"notes.txt", "tobrel.log", "tobrel-crash.txt", "tobrel-x.log", "tobrel-2025-03-04-091502.log"})
    test::write_text(dir / n, "");
  // The open folder stream holds the position between calls: each call returns the next matching
  // name, and an empty result ends the loop.
  DIR* d = ::opendir(dir.path().c_str());
  std::vector<std::string> names;
  while (auto n = prune_launch_logs(d)) names.push_back(*n);
  ::closedir(d);
  // A folder lists its entries in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tobrel-2025-03-04-091502.log", "tobrel-x.log"}));
}

TEST(LaunchLog, TimeTextShape) {
  auto t = launch_time_text();
  // Four digits, two, two and six, with three hyphens, make 17.
  ASSERT_EQ(t.size(), 17u);
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[7], '-');
  EXPECT_EQ(t[10], '-');
}

}  // namespace
}  // namespace tobrel::launch_log
