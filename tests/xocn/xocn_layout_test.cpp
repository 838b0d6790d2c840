/*
 * Checks the X-OCN layout reader against MXF files built in memory by the synthetic writer, so the
 * expected offsets come from the writer's own bookkeeping. Bytes go to a temporary directory,
 * parse_xocn_layout reads them back by path, and the result is compared with the Written record or
 * with an exact error text. Intact clips are also compared with what the mediainfo program
 * reports. Damaged clips come in two kinds: a table with one case per expected refusal, and seeded
 * random edits after which just the bounds of an accepted layout are checked. The BER length
 * decoder is tested directly, without a file.
 */
#include "xocn/xocn_layout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "common/test_support.hpp"
#include "process/process.hpp"
#include "xocn/xocn_mxf_writer.hpp"

namespace tobrel::xocn {
namespace {

namespace mxf = test::xocn_mxf;
namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed when the statement ends and a parse that
// follows sees the whole file. Truncation matters because tests rewrite the same path with shorter
// contents.
void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Repeated calls with the default name overwrite the same file, so one directory serves a whole
// loop of cases. The file stays on disk after the parse, which lets a test reopen clip.mxf and
// read essence from it.
Result<XocnLayout> parse_written(const test::TempDir& dir, const std::vector<uint8_t>& bytes, const std::string& name = "clip.mxf") {
  write_bytes(dir / name, bytes);
  return parse_xocn_layout((dir / name).string());
}

// With the default shape a package holds a 77-byte system item, a 4020-byte picture element and
// two sound elements of 12020 bytes each. The sound offsets are therefore 4097 and 16117, and the
// package is 28137 bytes long.
TEST(XocnLayout, ReadsTheLayoutOfAGeneratedClip) {
  test::TempDir dir;
  mxf::ClipShape shape;
  auto w = mxf::write(shape);
  auto layout = parse_written(dir, w.bytes);
  ASSERT_TRUE(layout) << layout.error();
  // The essence offset counts from the start of the file, while the sound offsets further down
  // count from the start of a package.
  EXPECT_EQ(layout->essence_offset, w.essence_offset);
  EXPECT_EQ(layout->edit_unit_byte_count, w.package_bytes);
  EXPECT_EQ(layout->frame_count, 3u);
  EXPECT_EQ(layout->edit_rate_num, 24u);
  EXPECT_EQ(layout->edit_rate_den, 1u);
  EXPECT_EQ(layout->sample_rate, 48000u);
  EXPECT_EQ(layout->bits_per_sample, 24);
  EXPECT_EQ(layout->channels, 2);
  ASSERT_EQ(layout->sound_slots.size(), 2u);
  // The span starts at the key of the first sound element, not at its PCM, so readers have to step
  // over the key and length themselves.
  EXPECT_EQ(layout->sound_span_offset, w.sound_offsets[0]);
  // The sound elements are the package's last delta entries: the span runs to its end.
  EXPECT_EQ(layout->sound_span_offset + layout->sound_span_len, w.package_bytes);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(layout->sound_slots[i].number, i);
    EXPECT_EQ(layout->sound_slots[i].offset, w.sound_offsets[i]);
  }
  // A slot covers key, length and PCM. It reaches to the next sound element, and the last slot
  // reaches to the end of the span, so both are 12020 bytes here.
  EXPECT_EQ(layout->sound_slots[0].slot_len, w.sound_offsets[1] - w.sound_offsets[0]);
  EXPECT_EQ(layout->sound_slots[1].slot_len, w.package_bytes - w.sound_offsets[1]);

  // Frame 2's first sound element, read by the arithmetic the audio extractor uses, holds the
  // PCM the writer put there (after its 20-byte key and length).
  std::ifstream in(dir / "clip.mxf", std::ios::binary);
  // Frames count from zero, so two whole packages are skipped to reach the third. The writer fills
  // element i with (b * 7 + i) modulo 256, which makes the first two PCM bytes of element 0 equal
  // to 0 and 7.
  in.seekg(static_cast<std::streamoff>(layout->essence_offset + 2 * layout->edit_unit_byte_count + layout->sound_span_offset + 20));
  char b[2];
  in.read(b, 2);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0);
  EXPECT_EQ(static_cast<uint8_t>(b[1]), 7);
}

// Comparing with an independent reader guards against the writer and the layout reader sharing the
// same mistake about the format. The mediainfo program has to be installed, since a failed run
// ends the test.
TEST(XocnLayout, GeneratedClipIsAnMxfThatMediainfoReadsTheSameWay) {
  test::TempDir dir;
  mxf::ClipShape shape;
  shape.sound_elements = 3;
  auto w = mxf::write(shape);
  write_bytes(dir / "clip.mxf", w.bytes);
  auto layout = parse_xocn_layout((dir / "clip.mxf").string());
  ASSERT_TRUE(layout) << layout.error();

  auto out = process::run({.program = "mediainfo", .args = {"--Output=JSON", (dir / "clip.mxf").string()}});
  ASSERT_TRUE(out.ok()) << out.describe();
  auto info = nlohmann::json::parse(out.out);
  // The report holds one entry per track plus a General entry for the container. Its numbers
  // arrive as JSON strings, hence the std::stod and std::stoul conversions below.
  const auto& tracks = info["media"]["track"];
  int audio = 0;
  for (const auto& t : tracks) {
    std::string type = t["@type"];
    if (type == "General") {
      EXPECT_EQ(t["Format"], "MXF");
      EXPECT_EQ(t["Format_Settings"], "Closed / Complete");
      EXPECT_DOUBLE_EQ(std::stod(t["FrameRate"].get<std::string>()),
                       static_cast<double>(layout->edit_rate_num) / layout->edit_rate_den);
      EXPECT_EQ(std::stoull(t["FrameCount"].get<std::string>()), layout->frame_count);
    }
    if (type == "Audio") {
      // Counting the audio tracks catches a sound element that mediainfo does not list, which the
      // per-track checks alone would pass over.
      ++audio;
      EXPECT_EQ(std::stoul(t["SamplingRate"].get<std::string>()), layout->sample_rate);
      EXPECT_EQ(std::stoul(t["BitDepth"].get<std::string>()), layout->bits_per_sample);
      EXPECT_EQ(std::stoul(t["Channels"].get<std::string>()), layout->channels);
    }
  }
  EXPECT_EQ(audio, static_cast<int>(layout->sound_slots.size()));
}

// The fill element is 60 bytes long and follows the sound with a delta entry of its own, so the
// span must stop 60 bytes before the package ends. At 44100 Hz and 24 frames per second the writer
// rounds 1837.5 samples down to 1837, which the constant package size requires.
TEST(XocnLayout, SpanEndsAtTheNextDeltaEntryAndOtherRatesCount) {
  test::TempDir dir;
  mxf::ClipShape shape;
  shape.trailing_fill = true;
  shape.sample_rate_num = 44100;
  auto w = mxf::write(shape);
  auto layout = parse_written(dir, w.bytes);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(layout->sample_rate, 44100u);
  EXPECT_EQ(layout->sound_span_offset + layout->sound_span_len, w.sound_span_end);
  EXPECT_LT(w.sound_span_end, w.package_bytes);
}

// Only the sizes stated in the header are absurd; the bytes themselves are laid out as usual, so
// the parse must still succeed. Adding both counts without a clamp would wrap around: twice 2^63
// is 0 in 64 bits, and twice UINT64_MAX is UINT64_MAX - 1.
TEST(XocnLayout, AbsurdHeaderSizesAreClampedNotOverflowed) {
  test::TempDir dir;
  for (uint64_t absurd : {UINT64_MAX, UINT64_MAX - 10, uint64_t{1} << 63}) {
    mxf::Damage d;
    d.header_byte_count = absurd;
    d.index_byte_count = absurd;
    auto layout = parse_written(dir, mxf::write({}, d).bytes);
    EXPECT_TRUE(layout) << layout.error();
  }
}

// One row of the refusal table. The setup may change the shape as well as the damage, and the
// message is a function of the written file because some texts quote offsets known only after
// writing. The name only labels a failure.
struct Refusal {
  const char* name;
  std::function<void(mxf::ClipShape&, mxf::Damage&)> setup;
  std::function<std::string(const mxf::Written&)> message;
};

std::string text(std::string s) { return s; }

// Each case is meant to pass the checks that come before its own, so the exact text shows which
// check refused the file. A new check in the reader, or a change in their order, can make a case
// stop at another message.
TEST(XocnLayout, EveryRefusalHasItsMessage) {
  // The case for a RandomIndexPack length beyond the file shrinks the clip, because three default
  // packages of 28137 bytes already exceed 60000. The 88201/2 case states 44100.5 Hz, not a whole
  // rate, so its descriptor is not counted and 0 descriptors remain for 1 element.
  const std::vector<Refusal> cases = {
      {"wrong partition key", [](auto&, auto& d) { d.wrong_partition_key = true; },
       [](auto&) { return text("XOCN layout: no header partition pack at offset 0"); }},
      {"open partition 01", [](auto&, auto& d) { d.partition_status = 0x01; },
       [](auto&) { return text("XOCN layout: header partition is not closed"); }},
      {"open partition 03", [](auto&, auto& d) { d.partition_status = 0x03; },
       [](auto&) { return text("XOCN layout: header partition is not closed"); }},
      {"partition BER", [](auto&, auto& d) { d.bad_partition_ber = true; },
       [](auto&) { return text("XOCN layout: bad partition BER length"); }},
      {"short partition pack", [](auto&, auto& d) { d.short_partition_pack = true; },
       [](auto&) { return text("XOCN layout: header partition pack truncated"); }},
      {"footer zero", [](auto&, auto& d) { d.footer_offset = 0; },
       [](auto&) { return text("XOCN layout: header partition names no footer"); }},
      {"footer at the file size", [](auto&, auto& d) { d.footer_offset = mxf::write({}).bytes.size(); },
       [](auto&) { return text("XOCN layout: header partition names no footer"); }},
      {"no essence", [](auto&, auto& d) { d.no_essence = true; },
       [](auto&) { return text("XOCN layout: no essence container element in the header scan"); }},
      {"no EditUnitByteCount", [](auto&, auto& d) { d.no_eubc = true; },
       [](auto&) { return text("XOCN layout: index is not CBR (no EditUnitByteCount)"); }},
      {"EditUnitByteCount zero", [](auto&, auto& d) { d.eubc = 0; },
       [](auto&) { return text("XOCN layout: EditUnitByteCount is zero"); }},
      {"no delta entries", [](auto&, auto& d) { d.no_deltas = true; },
       [](auto&) { return text("XOCN layout: index carries no delta entries"); }},
      {"no edit rate", [](auto&, auto& d) { d.no_edit_rate = true; },
       [](auto&) { return text("XOCN layout: index carries no edit rate"); }},
      {"zero edit rate", [](auto&, auto& d) { d.zero_edit_rate = true; },
       [](auto&) { return text("XOCN layout: index edit rate is degenerate"); }},
      {"footer before essence", [](auto&, auto& d) { d.footer_offset = 300; },
       [](auto&) { return text("XOCN layout: footer precedes the essence"); }},
      {"ragged essence span", [](auto&, auto& d) { d.extra_essence_bytes = 1; },
       [](const mxf::Written& w) {
         // With the default shape the span is 3 * 28137 + 1 = 84412 bytes, one more than three
         // whole packages.
         return fmt::format("XOCN layout: essence span {} is not a whole number of {}-byte packages",
                            w.footer_offset - w.essence_offset, w.package_bytes);
       }},
      {"RIP length below 20", [](auto&, auto& d) { d.rip_length = 19; },
       [](auto&) { return text("XOCN layout: no RandomIndexPack at the tail"); }},
      {"RIP length above 64 KiB", [](auto&, auto& d) { d.rip_length = 65537; },
       [](auto&) { return text("XOCN layout: no RandomIndexPack at the tail"); }},
      {"RIP length beyond the file", [](auto& s, auto& d) { s.frames = 1, s.picture_bytes = 100, s.sound_elements = 1, s.bits = 8, s.channels = 1, d.rip_length = 60000; },
       [](auto&) { return text("XOCN layout: no RandomIndexPack at the tail"); }},
      {"tail is something else", [](auto&, auto& d) { d.no_rip = true; },
       [](auto&) { return text("XOCN layout: the tail is not a RandomIndexPack"); }},
      {"RIP key", [](auto&, auto& d) { d.rip_wrong_key = true; },
       [](auto&) { return text("XOCN layout: the tail is not a RandomIndexPack"); }},
      {"RIP BER", [](auto&, auto& d) { d.rip_bad_ber = true; },
       [](auto&) { return text("XOCN layout: bad RandomIndexPack length"); }},
      {"RIP truncated", [](auto&, auto& d) { d.rip_truncated = true; },
       [](auto&) { return text("XOCN layout: RandomIndexPack truncated"); }},
      {"RIP malformed", [](auto&, auto& d) { d.rip_malformed = true; },
       [](auto&) { return text("XOCN layout: RandomIndexPack entries are malformed"); }},
      {"three partitions", [](auto&, auto& d) { d.rip_extra_offsets = {5000}; },
       [](const mxf::Written& w) {
         // The expected list keeps the order of the pack's entries and is not sorted: the extra
         // offset 5000 comes after the footer although it is smaller.
         return fmt::format("XOCN layout: the RandomIndexPack lists [0, {}, 5000], not [header, footer] — this file has more "
                            "than one body partition and the CBR arithmetic does not hold",
                            w.footer_offset);
       }},
      {"no picture", [](auto&, auto& d) { d.no_picture = true; },
       [](auto&) { return text("XOCN layout: no Sony X-OCN picture element in the first package"); }},
      {"no sound", [](auto&, auto& d) { d.no_sound = true; },
       [](auto&) { return text("XOCN layout: no GC sound elements in the first package"); }},
      {"numbers 0 1 3", [](auto& s, auto& d) { s.sound_elements = 3, d.sound_numbers = {0, 1, 3}; },
       [](auto&) { return text("XOCN layout: sound element numbers are not contiguous 0..2 (saw 3)"); }},
      {"count byte", [](auto&, auto& d) { d.sound_count = 5; },
       [](auto&) { return text("XOCN layout: sound element 0 declares a count of 5, not 2"); }},
      {"first sound not a delta", [](auto&, auto& d) { d.sound_not_in_deltas = true; },
       [](auto&) { return text("XOCN layout: the first sound element is not a delta entry"); }},
      {"sound deltas not consecutive", [](auto&, auto& d) { d.sound_gap_in_deltas = true; },
       [](auto&) { return text("XOCN layout: the sound elements are not consecutive delta entries"); }},
      {"span past the package", [](auto&, auto& d) { d.span_past_package = true; },
       [](auto&) { return text("XOCN layout: the sound span does not fit inside a package"); }},
      {"one descriptor for two", [](auto&, auto& d) { d.descriptors = 1; },
       [](auto&) { return text("XOCN layout: 1 PCM descriptors for 2 sound elements"); }},
      {"88201/2 Hz is skipped", [](auto& s, auto& d) { s.sound_elements = 1, d.descriptor_rate_num = 88201, d.descriptor_rate_den = 2; },
       [](auto&) { return text("XOCN layout: 0 PCM descriptors for 1 sound elements"); }},
      {"descriptors disagree", [](auto&, auto& d) { d.descriptors_disagree = true; },
       [](auto&) { return text("XOCN layout: the PCM descriptors disagree on rate/bits/channels"); }},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    // Shape and damage start fresh for each case, so nothing set by one row reaches the next.
    mxf::ClipShape shape;
    mxf::Damage damage;
    c.setup(shape, damage);
    auto w = mxf::write(shape, damage);
    auto layout = parse_written(dir, w.bytes);
    // A case that parses stops the whole test, as there is no error text to compare, whereas a
    // wrong message only marks its case as failed and the loop goes on.
    ASSERT_FALSE(layout) << c.name;
    EXPECT_EQ(layout.error(), c.message(w)) << c.name;
  }
}

// The two zero-filled files sit on either side of the 4096-byte minimum: 4095 bytes fail on size,
// while 4096 pass that check and fail on the partition key. The text for the absent file includes
// the system's wording and number for error 2, so it depends on the platform.
TEST(XocnLayout, FileSizeAndOpenRefusals) {
  test::TempDir dir;
  auto too_short = parse_written(dir, std::vector<uint8_t>(4095, 0));
  EXPECT_EQ(too_short.error(), "XOCN layout: file too short to hold a header partition");
  auto smallest = parse_written(dir, std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(smallest.error(), "XOCN layout: no header partition pack at offset 0");
  auto missing = parse_xocn_layout((dir / "absent.mxf").string());
  EXPECT_EQ(missing.error(), "XOCN open failed: No such file or directory (os error 2)");
}

TEST(XocnLayout, AudioLayoutClassificationIsByExtensionAndMemoised) {
  test::TempDir dir;
  auto good = mxf::write({}).bytes;
  write_bytes(dir / "A.MXF", good);
  write_bytes(dir / "a.mxf2", good);
  write_bytes(dir / "a.mx", good);
  EXPECT_TRUE(is_xocn_audio_layout((dir / "A.MXF").string()));
  EXPECT_FALSE(is_xocn_audio_layout((dir / "a.mxf2").string()));
  EXPECT_FALSE(is_xocn_audio_layout((dir / "a.mx").string()));
  EXPECT_FALSE(is_xocn_audio_layout((dir / "none.mxf").string()));

  // A new version of the file (other size) is parsed again; the same version is remembered.
  mxf::Damage open;
  open.partition_status = 0x01;
  // Four frames make this clip one package longer than the three-frame one that replaces it. The
  // size then tells the versions apart even if both writes get the same modification time.
  auto bad = mxf::write({.frames = 4}, open).bytes;
  write_bytes(dir / "b.mxf", bad);
  EXPECT_FALSE(is_xocn_audio_layout((dir / "b.mxf").string()));
  write_bytes(dir / "b.mxf", good);
  // An answer remembered by path alone would still be false here.
  EXPECT_TRUE(is_xocn_audio_layout((dir / "b.mxf").string()));
}

// Damaged inputs end in a clean message or a layout whose arithmetic stays inside the file.
TEST(XocnLayout, RandomlyDamagedFilesNeverCrashOrOverrun) {
  test::TempDir dir;
  const auto good = mxf::write({.frames = 2, .picture_bytes = 1500}).bytes;
  // The fixed seed, used through plain remainders and not through library distributions, gives the
  // same 400 rounds on each run, so a failing round can be reproduced.
  std::mt19937_64 rng(20240305);
  const fs::path p = dir / "fuzz.mxf";
  std::set<std::string> refusals;
  for (int round = 0; round < 400; ++round) {
    auto bytes = good;
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // Mostly the structural head and tail, where every size lives; sometimes anywhere.
      size_t at;
      // Two of the four outcomes pick the first 1400 or the last 64 bytes, and the other two pick
      // anywhere. The RandomIndexPack takes 48 bytes, so the tail range covers it whole plus 16
      // bytes of the footer partition.
      switch (rng() % 4) {
        case 0: at = rng() % 1400; break;
        case 1: at = bytes.size() - 1 - rng() % 64; break;
        default: at = rng() % bytes.size(); break;
      }
      switch (rng() % 4) {
        case 0: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: bytes[at] = 0xFF; break;
        case 2: bytes[at] = static_cast<uint8_t>(rng()); break;
        default:
          // Eight bytes of 0xFF can fill a whole 64-bit size field, which provokes overflow in
          // sums. The bound keeps the run inside the buffer when it starts near the end.
          for (size_t i = at; i < std::min(bytes.size(), at + 8); ++i) bytes[i] = 0xFF;
      }
    }
    // About one file in eight is also cut short, to between 4096 bytes and one less than its full
    // size. Staying at or above 4096 keeps these files from all ending at the size check.
    if (rng() % 8 == 0) bytes.resize(4096 + rng() % (bytes.size() - 4096));
    write_bytes(p, bytes);
    auto layout = parse_xocn_layout(p.string());
    if (!layout) {
      // rfind with position 0 only tries the start of the string, so this asserts a prefix.
      EXPECT_EQ(layout.error().rfind("XOCN ", 0), 0u) << layout.error();
      // Forty characters are enough to tell the kinds of refusal apart and drop some varying
      // numbers: the message about a sound element's count is cut just before the word count, so
      // different counts make one entry.
      refusals.insert(layout.error().substr(0, 40));
      continue;
    }
    // Taken after a possible cut, so the bounds below hold for the bytes that are really on disk.
    const uint64_t size = bytes.size();
    EXPECT_GT(layout->edit_unit_byte_count, 0u);
    // These three bounds are what a reader of the audio relies on: whole packages inside the file,
    // the sound span inside a package and each slot inside the span.
    EXPECT_LE(layout->essence_offset + layout->frame_count * layout->edit_unit_byte_count, size);
    EXPECT_LE(layout->sound_span_offset + layout->sound_span_len, layout->edit_unit_byte_count);
    for (const auto& slot : layout->sound_slots)
      EXPECT_LE(slot.offset + slot.slot_len, layout->sound_span_offset + layout->sound_span_len);
  }
  // The damage reaches deep into the reader, not only its first check.
  EXPECT_GE(refusals.size(), 8u);
}

// Below 0x80 the first byte is the length itself; otherwise its low seven bits say how many length
// bytes follow. Refused are 0x80 with no count, more than eight length bytes even when the value
// is only 1, as in the 0x89 case, and input that ends too early or is empty.
TEST(XocnLayout, BerLengths) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<uint64_t> length;
  };
  const std::vector<Case> cases = {
      {{0x05}, 5},
      {{0x81, 0xFF}, 255},
      {{0x83, 0x01, 0x00, 0x00}, 65536},
      {{0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, UINT64_MAX},
      {{0x80}, std::nullopt},
      {{0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1}, std::nullopt},
      {{0x84, 0x00, 0x00}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_ber_length(c.bytes, 0);
    // Stops at a mismatch, so that inside the if both optionals are known to hold a value.
    ASSERT_EQ(r.has_value(), c.length.has_value());
    if (r) {
      EXPECT_EQ(r->length, *c.length);
      // The inputs contain nothing after the length, so the value would start exactly at their
      // end, for example at 4 for the 0x83 case.
      EXPECT_EQ(r->value_offset, c.bytes.size());
    }
  }
}

}  // namespace
}  // namespace tobrel::xocn
