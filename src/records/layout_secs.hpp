#pragma once
// Where each file of an interview starts in its joined WAV: media seconds of that WAV (from its
// first sample, which lies on the day clock at the interview's start). A list of its own so that
// every writer of it (the command answer, the project document) writes a value that is not a
// number as null instead of a made-up 0.
#include <vector>

namespace tobrel::transcription {

struct LayoutSecs : std::vector<double> {
  using std::vector<double>::vector;
  LayoutSecs() = default;
  LayoutSecs(std::vector<double> v) : std::vector<double>(std::move(v)) {}
};

}  // namespace tobrel::transcription
