#pragma once
// Who asked for an edge check: the tag its log record (`EdgeLogRecord::caller_tag`) carries.

namespace tobrel::align {

inline constexpr int k_edge_caller_bite = 0;    // a ★ Soundbites window
inline constexpr int k_edge_caller_select = 1;  // a ★ Selects window

}  // namespace tobrel::align
