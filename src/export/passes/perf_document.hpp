#pragma once
// What a take says as the acoustic model hears it: the greedy reading of a roll channel's
// emission as timed words, decoded once per roll channel and run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/passes/perf_verify.hpp"

namespace tobrel::export_ {

// The take's heard words, from the run's cache; none when the roll cannot be heard (no live
// state, an unverified model, an unreadable roll). An empty list is cached like any other.
SharedHeardWords heard_words(AlignerState& state, const std::string& media_path, const std::string& file_name,
                             uint32_t channel, bool spanish);
SharedEmission emission_if_live(AlignerState& state, const std::string& media_path, const std::string& file_name,
                                uint32_t channel, bool spanish);
// Best symbol per frame (the lowest index on ties), repeats collapsed unless a blank parts them,
// words closed at the delimiter; spelled as the model spells.
std::vector<HeardWord> decode_heard_words(const CtcEmission& emission, bool spanish);
// The character of a one-character symbol; none for the others and past the table.
std::optional<char32_t> ctc_token_char(bool spanish, uint32_t index);

}  // namespace tobrel::export_
