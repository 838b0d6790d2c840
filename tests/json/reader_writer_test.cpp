/*
 * Pins down the JSON reader and writer: exact error texts and positions, decoding into records and
 * sized numbers, the nesting limit, and the text form of numbers and strings. Tables pair an input
 * with its expected text, and an empty expected error means the input must be accepted. Text goes
 * in through parse or read_text, held values through decode, and Writer turns values back into
 * text, so many checks run a round trip or compare two routes to the same output. Random inputs
 * come from fixed seeds, so a failure shows up again on the next run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/test_support.hpp"
#include "json/record.hpp"

namespace tobrel::json {
namespace {

struct Pair {
  uint32_t a = 0;
  std::optional<std::string> b;
  bool operator==(const Pair&) const = default;
};

}  // namespace

// The unnamed namespace is closed around this, since a specialization has to be declared in a
// namespace that encloses the template. The name appears in messages as "struct Pair", and the
// order of the fields decides which array element fills which field.
template <> struct Describe<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields = std::make_tuple(required("a", &Pair::a), optional("b", &Pair::b));
};

namespace {

// nested(2) gives "[[]]", so the number is the depth of the innermost array.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Columns count bytes from 1 on the current line, and an error points at the byte that settled it,
// or at the last one read when the text ends early. "[1 2]" fails at column 4, where a comma
// should be. A byte order mark is not skipped. Of 127 and 128 nested arrays the first is read and
// the second stops at its 128th bracket.
TEST(JsonReader, SyntaxMessagesWithTheirPositions) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{}\n  x", "trailing characters at line 2 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e999]", "number out of range at line 1 column 7"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {nested(127), ""},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse(text);
    EXPECT_EQ(r ? "" : r.error(), error) << text.substr(0, 40);
  }
}

TEST(JsonReader, RecordMessagesWithTheirPositions) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {"{\n  \"b\": null\n}", "missing field `a` at line 3 column 1"},
      {R"({"A":1})", "missing field `a` at line 1 column 7"},
      {R"({"a":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 8"},
      {R"({"a":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {R"({"a":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 8"},
      {R"({"a":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 7"},
      {R"({"a":[]})", "invalid type: sequence, expected u32 at line 1 column 5"},
      {R"("x")", "invalid type: string \"x\", expected struct Pair at line 1 column 3"},
      {R"({"a":4294967295,"z":{"deep":[1,{"x":[]}]}})", ""},
      {R"([7,"q"])", ""},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {R"([1,null,3])", "invalid length 3, expected fewer elements in array at line 1 column 10"},
  };
  for (const auto& [text, error] : cases) {
    auto r = read_text<Pair>(text);
    EXPECT_EQ(r ? "" : r.error(), error) << text;
  }
  // The largest uint64_t still reads as an integer. One more no longer fits, becomes a double, and
  // so is refused for its type and not for its range, unlike 4294967296 for a u32 above.
  EXPECT_EQ(read_text<uint64_t>("18446744073709551615").value(), 18446744073709551615u);
  EXPECT_EQ(read_text<uint64_t>("18446744073709551616").error(),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  EXPECT_EQ(read_text<int64_t>("-9223372036854775808").value(), INT64_MIN);
  // A value already held has no text behind it, so the message carries no line or column.
  EXPECT_EQ(decode<Pair>(Value::parse(R"({"b":null})")).error(), "missing field `a`");
}

TEST(JsonReader, NumbersWithoutAFiniteFormInTheirWidthAreRefused) {
  // A held value can carry what no JSON text can; an f32 cannot hold every finite f64.
  const std::pair<Value, std::string> held[] = {
      {Value(std::numeric_limits<double>::infinity()), "invalid value: floating point `inf`, expected a finite f64"},
      {Value(-std::numeric_limits<double>::infinity()), "invalid value: floating point `-inf`, expected a finite f64"},
      {Value(std::nan("")), "invalid value: floating point `NaN`, expected a finite f64"},
      {Value(1e300), ""},
  };
  for (const auto& [v, error] : held) {
    auto r = decode<double>(v);
    EXPECT_EQ(r ? "" : r.error(), error) << v.dump();
  }
  // 1e300 is a fine double but far beyond the largest float, about 3.4e38; a plain cast could not
  // give a finite result.
  EXPECT_EQ(decode<float>(Value(1e300)).error(), "invalid value: floating point `1e300`, expected a finite f32");
  EXPECT_EQ(read_text<std::vector<float>>("[1.5, 3.5e38]").error(),
            "invalid value: floating point `3.5e38`, expected a finite f32 at line 1 column 12");
  EXPECT_EQ(decode<std::optional<float>>(Value(2.5)).value(), 2.5f);
}

TEST(JsonReader, HeldValuesKeepTheLastOfARepeatedKeyAndTheirNumberKinds) {
  auto v = parse(R"({"b":1,"a":{"x":1,"x":[2]},"n":-3,"f":5.0,"u":18446744073709551615})").value();
  // A repeated key is an error when reading into a record, but in a held value the last one wins,
  // so x is [2].
  EXPECT_EQ(v["a"]["x"], Value::parse("[2]"));
  EXPECT_TRUE(v["n"].is_number_integer());
  EXPECT_TRUE(v["f"].is_number_float());
  Writer w;
  w.value(v);
  // Keys come out sorted, not in the order they were read, and 5.0 keeps its fraction because the
  // value remembers that it was a float.
  EXPECT_EQ(w.take(), R"({"a":{"x":[2]},"b":1,"f":5.0,"n":-3,"u":18446744073709551615})");
}

// A held value kept as text is written as the parsed value is, and fails where it fails.
std::string written(std::string_view text, bool held_as_text) {
  // Reads and rewrites a text by one of two routes, so the same input can be compared on both.
  // Errors are returned as text too, which makes failures comparable along with results.
  auto r = read_text<Value>(text, nullptr, nullptr, held_as_text);
  if (!r) return "error: " + r.error();
  // Without this check a reader that ignored the flag would take the same route twice, and the
  // comparison would pass without testing anything.
  if (held_as_text && !raw_text(*r)) return "not kept as text";
  Writer w;
  w.value(*r);
  return w.take();
}

TEST(JsonReader, HeldValuesAsTextAreWrittenAsTheParsedValue) {
  // Inputs where passing the text through unchanged would give the wrong output: spaces, repeated
  // and unsorted keys, escapes that spell a plain character, and numbers in other than the
  // writer's form. The later ones are broken texts and depths around the limit, where both routes
  // must give the same error.
  const std::string cases[] = {
      R"({"w":"well","s":12.5,"e":12.7,"p":0.93})",
      R"({"b":1,"a":{"x":1,"x":[2]},"b":{"z":null,"y":[true,false]},"a":3})",
      R"({"\u00e9":1,"e":2,"\"":3,"":4,"\ud83d\ude00":"\u0007\/\n\t\\ \u00ff","é":5})",
      "[ 0 , -0 , 0.0 , -0.0 , 25.0 , 100.0 , 1e5 , 1E+2 , 2.50 , 1.0e0 , 0.00001 , 0.000001 , 0.0001234 ]",
      "[1234567890123456.0,123456789012345.0,123456789012345.6,12345678901234.56,0.123456789012345,0.1234567890123456]",
      "[0.30000000000000004,9007199254740993,9007199254740993.0,1e16,1e15,9999999999999999.0,1.5e300,-2.5e-7]",
      "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,-999999999999999999]",
      "[12345678901234567890123,-12345678901234567890123.5,0.10,0.000010,-0.00001,5e-324,1.7976931348623157e308]",
      "\n {\n  \"a\" :\t[ { } , [ ] , { \"k\" : { } } ]\r\n}\n",
      "\"plain\"", "null", "true", "-17",
      nested(127),
      "{}{}", "{\"a\":1,\"a\":}", "[1,2", "{\"a\":\"\\x\"}", "[01]", "[1e400]", "{\"k\":\"\xff\"}", "{\"a\"\n:\n[1 2]}",
      nested(128), "[{\"a\":{\"b\":" + nested(126) + "}}]",
  };
  for (const auto& text : cases) EXPECT_EQ(written(text, true), written(text, false)) << text.substr(0, 60);
  // The comparison above would also hold if both routes were wrong in the same way, so one result
  // is spelled out.
  EXPECT_EQ(written(R"({"w":"well","s":12.5,"e":12.7,"p":0.93})", true), R"({"e":12.7,"p":0.93,"s":12.5,"w":"well"})");

  // Numbers in every form a writer of JSON might give them.
  std::mt19937_64 rng(82);
  const char* forms[] = {"%.17g", "%.15g", "%.6f", "%.3f", "%.1f", "%g", "%.12e", "%.0f"};
  std::string list = "[";
  for (int i = 0; i < 20000; ++i) {
    double d;
    switch (i % 4) {
      case 0: d = std::uniform_real_distribution<double>(-1e4, 1e4)(rng); break;
      // A fraction from 0.5 to 1 scaled by an exponent from -60 to 59, which spreads the values
      // over many magnitudes.
      case 1: d = std::ldexp(std::uniform_real_distribution<double>(0.5, 1)(rng), static_cast<int>(rng() % 120) - 60); break;
      // Multiples of an eighth between -125000 and 125000; they need at most three decimals, so
      // "%.3f" prints them exactly.
      case 2: d = static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) / 8.0; break;
      default: {
        const uint64_t b = rng();
        // Takes any 64 bits as a double. Infinities and NaN have no JSON form and are replaced.
        std::memcpy(&d, &b, sizeof d);
        if (!std::isfinite(d)) d = 1.0;
      }
    }
    char buf[400];  // "%.6f" of the largest double is 316 characters
    std::snprintf(buf, sizeof buf, forms[rng() % std::size(forms)], d);
    if (i) list += ',';
    list += buf;
    // Mixes in whole 64-bit integers, which must not pass through a double on either route, as it
    // would lose digits.
    if (i % 7 == 0) list += "," + std::to_string(static_cast<int64_t>(rng()));
  }
  list += "]";
  const std::string kept = written(list, true);
  // Two equal error texts would satisfy the comparison below, so the list must first be shown to
  // have been read.
  EXPECT_EQ(kept.rfind("error", 0), std::string::npos) << kept;
  EXPECT_EQ(kept, written(list, false));
}

// What the text reader refuses, the value reader and the writer refuse too, without
// recursing once per level (a value 100,000 deep must not exhaust the stack).
TEST(JsonDepth, ValueReaderAndWriterStopWhereTheTextReaderDoes) {
  // Builds from the inside out: depth 2 gives [[0]].
  auto value_nested = [](size_t depth) {
    Value v = 0;
    for (size_t i = 0; i < depth; ++i) {
      Value outer = Value::array();
      outer.push_back(std::move(v));  // a copy of a value this deep would recurse per level
      v = std::move(outer);
    }
    return v;
  };
  // 127 is the deepest value accepted and 128 the first refused; 100,000 is there for the stack.
  for (size_t depth : {127ul, 128ul, 100'000ul}) {
    const Value v = value_nested(depth);
    const bool readable = depth <= 127;
    auto decoded = decode<Value>(v);
    EXPECT_EQ(decoded ? "" : decoded.error(), readable ? "" : "recursion limit exceeded") << depth;
    Writer w;
    w.value(v);
    // The writer keeps its error for the caller to ask for, and it is empty after a good write.
    EXPECT_EQ(w.error(), readable ? "" : "recursion limit exceeded") << depth;
    if (readable) {
      EXPECT_TRUE(parse(w.text())) << depth;
    }
  }
}

TEST(JsonWriter, NumberAndStringForms) {
  // Whole doubles keep ".0" so that they read back as floats. Plain notation runs up to just below
  // 1e16 and is still used at 1e-5; 1e16 and 1e-7 take an exponent. Digits are the fewest that
  // still identify the double, which for 0.1 + 0.2 means 17.
  const std::pair<double, const char*> numbers[] = {
      {5, "5.0"}, {1.5, "1.5"}, {-0.25, "-0.25"}, {1e16, "1e16"}, {9999999999999998, "9999999999999998.0"},
      {1e-5, "0.00001"}, {1.5e-7, "1.5e-7"}, {1e-7, "1e-7"}, {123456789.125, "123456789.125"},
      {0.1 + 0.2, "0.30000000000000004"}, {-1e300, "-1e300"}, {0.0, "0.0"}, {5e-324, "5e-324"},
  };
  for (const auto& [v, text] : numbers) EXPECT_EQ(format_f64(v), text);
  std::string f;
  // The digits must be chosen for a float: widened to a double first, 0.1f would print as
  // 0.10000000149011612.
  append_f32(f, 0.1f);
  EXPECT_EQ(f, "0.1");
  std::string s;
  append_quoted(s, "a\tb\"c\\d\x01/\xC3\xA9\n");
  EXPECT_EQ(s, "\"a\\tb\\\"c\\\\d\\u0001/\xC3\xA9\\n\"");
  Writer pretty(Layout::pretty);
  // Empty containers stay on one line even in the pretty layout.
  pretty.value(Value::parse(R"({"a":[],"b":{},"c":[1,{"d":null}]})"));
  EXPECT_EQ(pretty.take(), "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}");
}

// Every double the writer emits reads back to the same bits, here and in an independent parser.
TEST(JsonWriter, ShortestNumbersRoundTripThroughPython) {
  std::mt19937_64 rng(20240611);
  std::string lines;
  std::vector<uint64_t> bits;
  for (int i = 0; i < 4000; ++i) {
    uint64_t b = rng();
    double d;
    // A third of the numbers have everyday sizes; the rest are random bit patterns and so reach
    // exponents a uniform range would hardly ever give.
    if (i % 3 == 0) {
      d = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    } else {
      std::memcpy(&d, &b, sizeof d);
      // Skipped before anything is stored, so the numbers and their bits stay in step; the total
      // may be below 4000.
      if (!std::isfinite(d)) continue;
    }
    // In the uniform case d did not come from b, so the bits are taken from d again.
    std::memcpy(&b, &d, sizeof d);
    const std::string text = format_f64(d);
    auto back = parse(text);
    ASSERT_TRUE(back) << text;
    const double r = back->get<double>();
    uint64_t rb;
    std::memcpy(&rb, &r, sizeof r);
    // Compared as bits because == treats 0.0 and -0.0 as equal.
    ASSERT_EQ(rb, b) << text;
    bits.push_back(b);
    lines += text + "\n";
  }
  test::TempDir dir;
  test::write_text(dir / "numbers.txt", lines);
  std::string expected;
  for (uint64_t b : bits) expected += std::to_string(b) + "\n";
  test::write_text(dir / "bits.txt", expected);
  // Python turns each text into a double and compares its bits with the expected integer. zip
  // stops at the shorter list, so the lengths are compared as well. The exit status carries the
  // verdict.
  const std::string script =
      "import struct,sys\n"
      "ns=open(sys.argv[1]).read().split()\nbs=open(sys.argv[2]).read().split()\n"
      "bad=[n for n,b in zip(ns,bs) if struct.unpack('<Q',struct.pack('<d',float(n)))[0]!=int(b)]\n"
      "sys.exit(1 if bad or len(ns)!=len(bs) else 0)\n";
  test::write_text(dir / "check.py", script);
  EXPECT_EQ(test::sh("/usr/bin/python3 " + (dir / "check.py").string() + " " + (dir / "numbers.txt").string() + " " +
                     (dir / "bits.txt").string()),
            0);
}

// Random and mutated texts: the reader answers a value or a message, never crashes or hangs.
TEST(JsonReader, RandomTextsEndCleanly) {
  std::mt19937 rng(7);
  const std::string seed =
      R"({"version":1,"a":[1,-2.5e3,"x\u00e9\"",true,false,null,{"k":[[],{}]}],"b":{"c":"\\"}})";
  const char alphabet[] = "{}[]\":,0123456789-+.eE tfnulrase\\u\"\n";
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000; ++i) {
    std::string t = seed;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length, which lets an insertion append; erasing and overwriting
      // skip that case.
      const size_t at = rng() % (t.size() + 1);
      switch (rng() % 4) {
        // One less than the size leaves out the terminating zero of the literal.
        case 0: t.insert(t.begin() + at, alphabet[rng() % (sizeof alphabet - 1)]); break;
        case 1: if (at < t.size()) t.erase(at, 1); break;
        // Any byte value can come up, including ones that are not valid UTF-8.
        case 2: if (at < t.size()) t[at] = static_cast<char>(rng()); break;
        case 3: t = t.substr(0, at); break;
      }
    }
    auto v = parse(t);
    if (v) {
      // Whatever reads is written back in a form that reads to the same value.
      auto again = parse(v->dump());
      ASSERT_TRUE(again) << t;
    } else {
      // Each refusal must say where it happened.
      ASSERT_NE(v.error().find(" at line "), std::string::npos) << t;
    }
    (void)read_text<Pair>(t);
  }
  // Deep nesting of every kind stops at the limit without exhausting the stack.
  for (const std::string open : {"[", "{\"a\":"}) {
    std::string deep;
    // Nothing is closed, so the limit has to be met on the way down; a reader that went on would
    // reach the end of the text and report that.
    for (int i = 0; i < 100000; ++i) deep += open;
    EXPECT_NE(parse(deep).error().find("recursion limit exceeded"), std::string::npos);
    // The deep part sits under a key that Pair does not have, so skipping an unknown field must
    // respect the limit too.
    EXPECT_NE(read_text<Pair>("{\"z\":" + deep).error().find("recursion limit exceeded"), std::string::npos);
  }
  // Covers the whole test, so an input whose cost grows out of proportion to its length shows up
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace tobrel::json
