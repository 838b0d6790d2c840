// The table of labels the page's timecode module answers too (tests/ui/timecode.test.js): one
// file of cases, so the page's clock and the core's cannot count a label two ways.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/test_support.hpp"
#include "timebase/timebase.hpp"

namespace tobrel::timebase {
namespace {

const nlohmann::json& table() {
  static const nlohmann::json t =
      nlohmann::json::parse(test::read_text(test::source_dir() / "tests/fixtures/timebase/labels.json"));
  return t;
}

Rate rate_of_row(const nlohmann::json& row) {
  const auto rate = rate_of(row.at("fps").get<double>());
  if (!rate) throw std::logic_error("a row whose rate counts no frames: " + row.dump());
  return *rate;
}

TEST(TimebaseLabelTable, RecordFiguresAreExactRates) {
  ASSERT_GE(table().at("rates").size(), 10u);
  for (const auto& row : table().at("rates")) {
    const auto rate = rate_of(row.at("fps").get<double>());
    if (row.at("rate").is_null())
      EXPECT_EQ(rate, std::nullopt) << row.dump();
    else
      EXPECT_EQ(rate, (Rate{row.at("rate")[0].get<int64_t>(), row.at("rate")[1].get<int64_t>()})) << row.dump();
  }
}

// Each label reads as its frame and start, is written back as itself from its frame, and is the
// label shown for the moment its frame begins.
TEST(TimebaseLabelTable, LabelsTheirFramesAndStarts) {
  ASSERT_GE(table().at("labels").size(), 50u);
  for (const auto& row : table().at("labels")) {
    SCOPED_TRACE(row.dump());
    const Rate rate = rate_of_row(row);
    const auto label = row.at("label").get<std::string>();
    const auto tc = parse_timecode(label, rate);
    ASSERT_TRUE(tc);
    EXPECT_EQ(tc->frame, row.at("frame").get<int64_t>());
    EXPECT_EQ(tc->drop, row.at("drop").get<bool>());
    EXPECT_EQ(tc->start(), (ExactSecs{row.at("start")[0].get<int64_t>(), row.at("start")[1].get<int64_t>()}));
    EXPECT_EQ(timecode_at(tc->frame, rate, tc->drop).text(), label);
    EXPECT_EQ(label_of_secs(tc->start().secs(), rate, tc->drop), label);
  }
}

TEST(TimebaseLabelTable, MomentsShownAsTheirNearestFrame) {
  ASSERT_GE(table().at("moments").size(), 50u);
  for (const auto& row : table().at("moments"))
    EXPECT_EQ(label_of_secs(row.at("secs").get<double>(), rate_of_row(row), row.at("drop").get<bool>()),
              row.at("label").get<std::string>())
        << row.dump();
}

}  // namespace
}  // namespace tobrel::timebase
