#pragma once
// Embedding requests to the running sorter: the request bodies for pictures and texts, one POST
// to "/v1/embeddings" with the bearer key, the answer read back into unit vectors in input
// order. Never starts the sorter: the caller has run start_sorter first.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broll/vector_cache.hpp"
#include "common/result.hpp"

namespace tobrel::broll {

// Largest answer body read; a longer one counts as unreadable.
inline constexpr size_t k_embedding_answer_cap = 64u << 20;
// Texts per request in embed_query_texts.
inline constexpr size_t k_query_texts_per_request = 64;

// "task: search result | query: {text}".
nlohmann::json query_text_input(std::string_view text);
// {"content": [{"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,..."}}]}.
nlohmann::json picture_input(std::string_view jpeg_bytes);

// One request with the body {"input": [...]}; the parsed answer.
Result<nlohmann::json> embed_inputs(const nlohmann::json& body);
// The vectors of an answer to `inputs` inputs, normalised, in the order of their indices; none
// for `inputs` means the answer may hold any number of them.
Result<std::vector<BrollVector>> read_embeddings_answer(const nlohmann::json& answer, std::optional<size_t> inputs);

// Whether embed_query_texts refuses an answer whose count of vectors differs from its texts'.
enum class VectorCount { exact, as_answered };
// The texts' vectors, in order, sent in slices of k_query_texts_per_request.
Result<std::vector<BrollVector>> embed_query_texts(const std::vector<std::string>& texts,
                                                   VectorCount count = VectorCount::exact);

}  // namespace tobrel::broll
