#pragma once
// The B-roll sequences of the Premiere document: clips back to back at their most common rate,
// one per bin, one of all clips with a marker per bin, and the suggested B-roll of a card, which
// the driver marks with a placeholder until the document text is complete.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "export/stringouts/broll_tree.hpp"
#include "export/premiere/elements.hpp"

namespace tobrel::export_ {

// Appends one B-roll sequence at `indent`. With `bin_markers` the clips come bin by bin and each
// bin that has clips gets a marker where it begins.
void write_broll_sequence(std::string& out, const BrollTree& tree, std::string_view name,
                          const std::vector<size_t>& clip_indices, bool bin_markers, PremiereIds& ids, int indent);

// Where a card's suggested B-roll sequence goes, until `fill_broll_placeholders` writes it.
std::string broll_placeholder(std::string_view card_id);

// Every placeholder replaced by its suggestion's sequence. One whose suggestion is missing is
// removed (and logged): its NUL bytes would make the document unreadable.
std::string fill_broll_placeholders(std::string text, const BrollTree& tree, PremiereIds& ids);

}  // namespace tobrel::export_
