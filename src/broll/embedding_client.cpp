/*
 * Builds embedding requests, sends them to the sorter over HTTP and turns the answers into unit
 * vectors. embed_inputs does the sending and parsing; read_embeddings_answer works on the parsed
 * JSON alone, so picture and text callers share it. embed_query_texts joins the two for long
 * lists, one slice after another. The sorter's port and key are the only shared state, and they
 * are copied out under its lock for each request.
 */
#include "broll/embedding_client.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "age/age.hpp"
#include "broll/sorter.hpp"
#include "broll/sorter_http.hpp"
#include "commands/metadata/output_names.hpp"
#include "json/record.hpp"
#include "process/process.hpp"

namespace tobrel::broll {
namespace {

// Goes on texts only; picture_input sends its picture without a task text.
constexpr std::string_view k_query_prefix = "task: search result | query: ";
constexpr size_t k_refusal_chars = 200;

std::string unreadable(std::string_view why) { return fmt::format("The sorter's answer couldn't be read ({}).", why); }

// None for a missing, negative or fractional index; read_embeddings_answer then uses the element's
// place in the array.
std::optional<size_t> index_member(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  auto it = element.find("index");
  if (it == element.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  // Parsed JSON holds non-negative integers as unsigned; this branch takes those stored as signed,
  // as happens when a value is built in code.
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<size_t>(it->get<int64_t>());
  return std::nullopt;
}

// Scales to length 1, so {3, 4} becomes {0.6, 0.8}. The sum is kept in double because the square
// of a large float, such as 1e20, passes float's range.
void normalise(BrollVector& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * static_cast<double>(x);
  // An all-zero vector has no direction and stays as it is; dividing by its length would fill it
  // with NaN.
  if (!(sum > 0)) return;
  const double length = std::sqrt(sum);
  for (float& x : v) x = static_cast<float>(static_cast<double>(x) / length);
}

}  // namespace

nlohmann::json query_text_input(std::string_view text) { return std::string(k_query_prefix) + std::string(text); }

nlohmann::json picture_input(std::string_view jpeg_bytes) {
  const std::string url = "data:image/jpeg;base64," + age::base64_encode(jpeg_bytes, true);
  // nlohmann reads a brace list of pairs that start with a string as an object, so the list of
  // parts is spelled out with array() to stay an array.
  return {{"content", nlohmann::json::array({{{"type", "image_url"}, {"image_url", {{"url", url}}}}})}};
}

Result<nlohmann::json> embed_inputs(const nlohmann::json& body) {
  SorterHttpRequest request;
  {
    // The block ends the hold on the state before the request goes out, so a slow answer doesn't
    // keep others from the sorter's state.
    auto state = lock_sorter_state();
    if (!state.record) return fail("The sorter isn't running.");
    request.url = sorter_base_url(state.record->port) + "/v1/embeddings";
    request.key = state.record->key;
  }
  // A text that is not UTF-8 must not throw here: its bad bytes go as U+FFFD.
  request.json_body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.body_cap = k_embedding_answer_cap;
  auto answer = sorter_http_agent(request);
  if (!answer) return fail(fmt::format("The sorter didn't answer ({}).", answer.error()));
  // Looked at before the body's size or encoding, so a refusal is reported with its status
  // whatever the body holds. utf8_lossy makes the quoted part printable text even when the body
  // isn't UTF-8.
  if (answer->status >= 400) {
    auto text = media::first_chars(process::utf8_lossy(answer->body), k_refusal_chars);
    return fail(fmt::format("The sorter refused a frame (HTTP {}): {}", answer->status, text));
  }
  if (answer->over_cap) return unreadable(fmt::format("the answer is larger than {} bytes", k_embedding_answer_cap));
  if (process::utf8_valid_prefix(answer->body) != answer->body.size()) return unreadable("the answer is not UTF-8 text");
  auto parsed = json::parse(answer->body);
  if (!parsed) return unreadable(parsed.error());
  return std::move(*parsed);
}

Result<std::vector<BrollVector>> read_embeddings_answer(const nlohmann::json& answer, std::optional<size_t> inputs) {
  const std::string no_vectors = "The sorter's answer had no vectors.";
  if (!answer.is_object()) return fail(no_vectors);
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_array()) return fail(no_vectors);
  std::vector<std::pair<size_t, BrollVector>> indexed;
  indexed.reserve(data->size());
  for (size_t position = 0; position < data->size(); ++position) {
    const auto& element = (*data)[position];
    if (!element.is_object()) return fail(no_vectors);
    auto embedding = element.find("embedding");
    if (embedding == element.end() || !embedding->is_array()) return fail(no_vectors);
    BrollVector v;
    v.reserve(embedding->size());
    for (const auto& x : *embedding) {
      // An entry that isn't a number, a null for instance, counts as 0, so the vector keeps its
      // length and the later values their places.
      const double value = x.is_number() ? x.get<double>() : 0.0;
      // A value past float's range would become an infinity, and every later score with it.
      if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        return fail("The sorter's answer had a value that isn't a finite number.");
      v.push_back(static_cast<float>(value));
    }
    normalise(v);
    indexed.emplace_back(index_member(element).value_or(position), std::move(v));
  }
  // Answers may come in any order: indices 1, 0 are put back as 0, 1. The sort is stable, so
  // elements with equal indices stay in the order they arrived.
  std::stable_sort(indexed.begin(), indexed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Only the count is compared here; the index values serve for ordering alone.
  if (inputs && indexed.size() != *inputs)
    return fail(fmt::format("The sorter answered {} vectors for {} inputs.", indexed.size(), *inputs));
  std::vector<BrollVector> vectors;
  vectors.reserve(indexed.size());
  for (auto& [index, v] : indexed) vectors.push_back(std::move(v));
  return vectors;
}

Result<std::vector<BrollVector>> embed_query_texts(const std::vector<std::string>& texts, VectorCount count) {
  std::vector<BrollVector> all;
  all.reserve(texts.size());
  // 150 texts go out as 64, 64 and 22. An empty list sends nothing and gives an empty result.
  for (size_t start = 0; start < texts.size(); start += k_query_texts_per_request) {
    const size_t end = std::min(texts.size(), start + k_query_texts_per_request);
    auto input = nlohmann::json::array();
    for (size_t i = start; i < end; ++i) input.push_back(query_text_input(texts[i]));
    auto answer = embed_inputs({{"input", std::move(input)}});
    if (!answer) return fail(answer.error());
    // Each slice is ordered by its own indices, so appending the slices keeps the order of the
    // texts. With as_answered the count may differ, and position i then needn't belong to text i.
    auto vectors = read_embeddings_answer(*answer, count == VectorCount::exact ? std::optional<size_t>(end - start)
                                                                               : std::nullopt);
    // One failed slice fails the whole call; the vectors gathered so far are dropped.
    if (!vectors) return fail(vectors.error());
    for (auto& v : *vectors) all.push_back(std::move(v));
  }
  return all;
}

}  // namespace tobrel::broll
