// analyze_all_transcripts and detect_interviewers: the requests, and the answers turned into
// what the page uses as it stands (positions among a subject's lines become transcript lines).
#include "analysis/transcript_analysis.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <set>
#include <thread>

#include "common/log.hpp"
#include "common/text.hpp"
#include "json/record.hpp"

namespace tobrel::analysis {
namespace {

// Builds the two analysis requests, sends them through post_analysis_request and checks the
// model's text before the page gets it. For the subject analysis, read_subject picks the usable
// entries, and each entry's line table later lets fix_segment turn positions in the answer into
// transcript lines; answer_extras then adds the project-wide texts to each subject. Interviewer
// detection sends numbered lines, retries while the service is overloaded and turns the returned
// positions into one flag per line. Both keep their state in local variables, so calls do not
// affect one another.
constexpr std::string_view k_prompt_version = "2026-10-10";
// Retries after the first attempt, so up to four requests go out, with 30 s of pauses at the
// default wait.
constexpr int k_overload_retries = 3;

// subject_line_indices is sent with the lines and also kept for the answer: position k in an
// answer stands for transcript line subject_line_indices[k].
struct SubjectRequest {
  std::string subject_key;
  std::vector<std::string> subject_lines;
  std::vector<uint64_t> subject_line_indices;
  std::string speech_map_context;
};
struct AnalyzeInputs {
  std::vector<SubjectRequest> subjects;
  std::vector<std::string> brief_questions;
  std::string project_brief;
  std::vector<std::string> thematic_anchors;
};
struct AnalyzeRequest {
  std::string task = "analyze";
  std::string prompt_version{k_prompt_version};
  AnalyzeInputs inputs;
};
struct DetectInputs {
  std::vector<std::string> transcript_lines;
  uint64_t line_count = 0;
};
// Goes to the same path as AnalyzeRequest; the task string is what sets the two apart.
struct DetectRequest {
  std::string task = "detect_interviewers";
  std::string prompt_version{k_prompt_version};
  DetectInputs inputs;
};

}  // namespace
}  // namespace tobrel::analysis

// A specialization has to be declared in a namespace that encloses its template, so the anonymous
// namespace is closed for these tables and opened again below. They must also come before the
// first write_compact that uses them.
template <> struct tobrel::json::Describe<tobrel::analysis::SubjectRequest> {
  using T = tobrel::analysis::SubjectRequest;
  static constexpr auto fields = std::make_tuple(
      required("subject_key", &T::subject_key), required("subject_lines", &T::subject_lines),
      required("subject_line_indices", &T::subject_line_indices), required("speech_map_context", &T::speech_map_context));
};
template <> struct tobrel::json::Describe<tobrel::analysis::AnalyzeInputs> {
  using T = tobrel::analysis::AnalyzeInputs;
  static constexpr auto fields = std::make_tuple(
      required("subjects", &T::subjects), required("brief_questions", &T::brief_questions),
      required("project_brief", &T::project_brief), required("thematic_anchors", &T::thematic_anchors));
};
template <> struct tobrel::json::Describe<tobrel::analysis::AnalyzeRequest> {
  using T = tobrel::analysis::AnalyzeRequest;
  static constexpr auto fields = std::make_tuple(required("task", &T::task),
                                                 required("prompt_version", &T::prompt_version),
                                                 required("inputs", &T::inputs));
};
template <> struct tobrel::json::Describe<tobrel::analysis::DetectInputs> {
  using T = tobrel::analysis::DetectInputs;
  static constexpr auto fields = std::make_tuple(required("transcript_lines", &T::transcript_lines),
                                                 required("line_count", &T::line_count));
};
template <> struct tobrel::json::Describe<tobrel::analysis::DetectRequest> {
  using T = tobrel::analysis::DetectRequest;
  static constexpr auto fields = std::make_tuple(required("task", &T::task),
                                                 required("prompt_version", &T::prompt_version),
                                                 required("inputs", &T::inputs));
};

namespace tobrel::analysis {
namespace {

// A parsed value keeps a non-negative integer as signed or unsigned depending on how it was made.
std::optional<uint64_t> position(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // The sign is tested before the cast, as -1 would otherwise become a huge position. Negative
  // numbers, fractions and strings all give nullopt.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

bool is_blank(std::string_view s) { return text::trim_unicode_view(s).empty(); }

// The subject as sent, from the page's entry; kept only when it has a line.
std::optional<SubjectRequest> read_subject(const json::Value& entry) {
  SubjectRequest s;
  // Stands when the entry has no string key. The answer is matched by key, so a subject sent as
  // UNKNOWN is looked up under that name too.
  s.subject_key = "UNKNOWN";
  if (!entry.is_object()) return std::nullopt;
  if (auto it = entry.find("subject_key"); it != entry.end() && it->is_string()) s.subject_key = it->get<std::string>();
  if (auto it = entry.find("subject_lines"); it != entry.end() && it->is_array())
    for (const auto& l : *it)
      if (l.is_string()) s.subject_lines.push_back(l.get<std::string>());
  if (auto it = entry.find("subject_line_indices"); it != entry.end() && it->is_array())
    for (const auto& i : *it)
      if (auto p = position(i)) s.subject_line_indices.push_back(*p);
  if (auto it = entry.find("speech_map_context"); it != entry.end() && it->is_string())
    s.speech_map_context = it->get<std::string>();
  if (s.subject_lines.empty()) return std::nullopt;
  return s;
}



// Translates one segment in place; answers how many production_talk spans it dropped.
size_t fix_segment(json::Value& segment, const std::vector<uint64_t>& indices) {
  if (!segment.is_object()) return 0;
  std::optional<std::pair<uint64_t, uint64_t>> bounds;
  if (auto it = segment.find("lines"); it != segment.end() && it->is_array()) {
    for (auto& e : *it)
      if (auto p = position(e); p && *p < indices.size()) e = indices[*p];
    // Read after the translation, so the bounds are transcript lines like the spans compared with
    // them. Without an ordered pair there are no bounds, and spans are translated but not clamped.
    if (it->size() == 2) {
      auto a = position((*it)[0]), b = position((*it)[1]);
      if (a && b && *a <= *b) bounds = {*a, *b};
    }
  }
  size_t dropped = 0;
  if (auto it = segment.find("production_talk"); it != segment.end() && it->is_array()) {
    // Spans are gathered in a new array instead of being erased during the loop. The key stays
    // even when the array ends up empty.
    json::Value kept = json::Value::array();
    for (const auto& pair : *it) {
      std::optional<uint64_t> i, j;
      if (pair.is_array() && pair.size() == 2) i = position(pair[0]), j = position(pair[1]);
      // Both ends need an entry in the table; a span with only one translated end would mix two
      // numberings.
      if (!i || !j || *i >= indices.size() || *j >= indices.size()) {
        ++dropped;
        continue;
      }
      uint64_t start = indices[*i], end = indices[*j];
      // Clamps the span to its segment. With indices {4, 7, 9, 12}, lines [0, 2] become [4, 9];
      // the span [1, 3] becomes 7 to 12 and is cut to [7, 9].
      if (bounds) start = std::max(start, bounds->first), end = std::min(end, bounds->second);
      // Catches reversed spans and those wholly outside the segment: in the same example [3, 3]
      // becomes 12 to 12, is clamped to 12 to 9 and is dropped.
      if (start > end) {
        ++dropped;
        continue;
      }
      kept.push_back(json::Value::array({start, end}));
    }
    *it = std::move(kept);
  }
  return dropped;
}

// Collects the texts that belong to the whole project. Blank or non-string values are left out,
// and so is a key with nothing under it, so the merge in analyze_all_transcripts never overwrites
// a subject's field with an empty one.
json::Value answer_extras(const json::Value& answer) {
  json::Value extras = json::Value::object();
  if (auto it = answer.find("theme_summaries"); it != answer.end() && it->is_object()) {
    json::Value themes = json::Value::object();
    for (const auto& [name, summary] : it->items())
      if (!is_blank(name) && summary.is_string() && !is_blank(summary.get_ref<const std::string&>()))
        themes[name] = text::trim_unicode(summary.get_ref<const std::string&>());
    if (!themes.empty()) extras["theme_summaries"] = std::move(themes);
  }
  if (auto it = answer.find("project_brief"); it != answer.end() && it->is_string() &&
                                               !is_blank(it->get_ref<const std::string&>()))
    extras["project_brief"] = text::trim_unicode(it->get_ref<const std::string&>());
  return extras;
}

}  // namespace

std::string strip_code_fences(std::string_view answer) {
  std::string_view t = text::trim_unicode_view(answer);
  // Text that does not open with a fence is only trimmed, even if it ends with one. Below, the
  // json marker goes before the bare one, or the word json would be left in front of the data: a
  // fenced {} with a json marker comes out as {}.
  if (t.size() <= 2 || !t.starts_with("```")) return std::string(t);
  while (t.starts_with("```json")) t.remove_prefix(7);
  while (t.starts_with("```")) t.remove_prefix(3);
  while (t.ends_with("```")) t.remove_suffix(3);
  return text::trim_unicode(t);
}

Result<json::Value> analyze_all_transcripts(const AnalysisService& service, const AnalyzeArgs& args) {
  if (args.subjects.empty()) return fail("No subjects to analyze");
  AnalyzeRequest request;
  for (const auto& entry : args.subjects)
    if (auto s = read_subject(entry)) request.inputs.subjects.push_back(std::move(*s));
  // Differs from the check above: entries were given, but none had a string line. Either way no
  // request is sent.
  if (request.inputs.subjects.empty()) return fail("No subject lines to analyze");
  request.inputs.brief_questions = args.brief_questions;
  request.inputs.project_brief = args.project_brief;
  request.inputs.thematic_anchors = args.thematic_anchors;

  auto quote = [&](std::string_view t) { return quoted_service_text(t, service, args.session_token.value_or("")); };
  auto text = post_analysis_request(service, json::write_compact(request), args.session_token.value_or(""),
                                    args.run_id.value_or(""));
  if (!text) return fail(std::move(text).error());
  // The second parse: post_analysis_request has already unwrapped the service's envelope, and this
  // reads the JSON the model wrote inside it.
  auto answer = json::parse(strip_code_fences(*text));
  if (!answer)
    return fail(fmt::format("Malformed analysis response: {}. Raw: {}", quote(answer.error()), quote(*text)));

  json::Value result = json::Value::object();
  // Valid JSON of another shape, here or under subjects, gives an empty result and not a failure.
  if (!answer->is_object()) return result;
  json::Value extras = answer_extras(*answer);
  auto subjects = answer->find("subjects");
  if (subjects == answer->end() || !subjects->is_object()) return result;
  for (const auto& [name, analysis] : subjects->items()) {
    // Finds the line table the positions refer to. A name that was not sent has no table and is
    // skipped; if two entries share a key, the first one's table is used.
    auto sent = std::find_if(request.inputs.subjects.begin(), request.inputs.subjects.end(),
                             [&](const SubjectRequest& s) { return s.subject_key == name; });
    if (sent == request.inputs.subjects.end()) continue;
    json::Value copy = analysis;
    size_t dropped = 0;
    if (copy.is_object())
      if (auto segs = copy.find("segments"); segs != copy.end() && segs->is_array())
        for (auto& segment : *segs) dropped += fix_segment(segment, sent->subject_line_indices);
    // Dropped spans are only reported; the rest of the subject's analysis is kept.
    if (dropped > 0) {
      std::fputs(fmt::format("[ANALYSIS] {}: dropped {} production_talk span(s) the line table could not place\n",
                             name, dropped).c_str(), stdout);
      std::fflush(stdout);
    }
    // Runs after the subject's own fields are in place, so a project-wide text replaces a field of
    // the same name.
    if (copy.is_object())
      for (const auto& [k, v] : extras.items()) copy[k] = v;
    result[name] = std::move(copy);
  }
  return result;
}

Result<InterviewerFlags> detect_interviewers(const AnalysisService& service, const DetectArgs& args) {
  InterviewerFlags out;
  // No lines means no flags and zero counts, without a request.
  if (args.transcript_lines.empty()) return out;
  // The flags are one per line: a count past the lines sent names lines that do not exist.
  if (args.line_count > args.transcript_lines.size())
    return fail(fmt::format("lineCount {} is more than the {} transcript lines sent.", args.line_count,
                            args.transcript_lines.size()));
  DetectRequest request;
  request.inputs.transcript_lines = args.transcript_lines;
  request.inputs.line_count = args.line_count;
  // Serialized once, so each retry sends the same bytes.
  const std::string body = json::write_compact(request);

  // A placeholder that the first pass of the loop overwrites.
  Result<std::string> text = fail("");
  for (int attempt = 0;; ++attempt) {
    text = post_analysis_request(service, body, args.session_token.value_or(""), args.run_id.value_or(""));
    // Ends on success, on an error without 529, or after the attempt numbered 3. The status is
    // found in the error sentence because the Result carries no separate code.
    if (text || text.error().find("529") == std::string::npos || attempt == k_overload_retries) break;
    logf("[ANALYSIS]", "Interviewer detection 529 — retry {}/3 in 10s", attempt + 1);
    // Blocks the calling thread. The wait comes from the service settings, so a test host can
    // shorten it.
    std::this_thread::sleep_for(service.retry_wait);
  }
  if (!text) return fail(std::move(text).error());

  auto positions = json::read_text<std::vector<uint64_t>>(text::trim_unicode_view(*text));
  if (!positions) {
    auto quote = [&](std::string_view t) { return quoted_service_text(t, service, args.session_token.value_or("")); };
    return fail(fmt::format("Malformed interviewer detection response: {}. Raw: {}", quote(positions.error()), quote(*text)));
  }
  // Sized by line_count, not by the number of lines sent; the range test in the loop keeps each
  // write inside it.
  out.line_flags.assign(args.line_count, false);
  uint64_t skipped = 0;
  for (uint64_t p : *positions) {
    if (p < args.line_count) out.line_flags[p] = true;
    else ++skipped;
  }
  if (skipped > 0)
    std::fputs(fmt::format("[ANALYSIS] Interviewer detection: skipped {} line number(s) outside this {}-line transcript\n",
                           skipped, args.line_count).c_str(), stderr);
  for (bool f : out.line_flags) out.interviewer_count += f;
  // Cannot go below zero, as there are exactly line_count flags.
  out.subject_count = args.line_count - out.interviewer_count;
  return out;
}

}  // namespace tobrel::analysis
