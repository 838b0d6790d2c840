#pragma once
// The export's text order: texts compare by UTF-16 code units (not UTF-8 bytes: the two differ
// where U+E000..U+FFFF meets a character above U+FFFF), names case-insensitively first and
// exactly on a tie, and a taken name gets a counter.
#include <compare>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::export_ {

struct BrollTreeClip;

std::strong_ordering compare_utf16(std::string_view a, std::string_view b);

// Full lower-casing first ('apple' < 'Banana'), the texts unchanged on a tie ('Beach' < 'beach').
std::strong_ordering compare_names(std::string_view a, std::string_view b);

// Order of clips in a B-roll bin or string-out: trusted start timecode text, then creation
// time text, then the path's file name; each case-sensitive by UTF-16 units.
bool compare_broll_clips(const BrollTreeClip& a, const BrollTreeClip& b);

// The name itself when fresh, else "{name} {n}" for the first free n from 2; the set gains it.
// Names compare exactly.
std::string unique_name(const std::string& name, std::set<std::string>& used);

// Whether the text at `at` occurs again elsewhere in the list.
bool occurs_more_than_once(const std::vector<std::string>& texts, size_t at);

}  // namespace tobrel::export_
