#pragma once
// One open table of a document walk (Word XML or the converter's HTML); nested tables push
// further frames. Both walks place their paragraphs in cells the same way.
#include <cstdint>
#include <vector>

#include "script_docs/docx/docx.hpp"

namespace tobrel::script_docs {

struct TableFrame {
  bool row_open = false;
  uint64_t row = 0;
  bool in_cell = false;
  uint64_t cell_column = 0;
  uint64_t cell_span = 1;
  uint64_t table = 0;
  uint64_t next_column = 0;

  void start_row() {
    row = row_open ? row + 1 : 0;
    row_open = true;
    next_column = 0;
    in_cell = false;
  }
  void start_cell(uint64_t span) {
    if (!row_open) {
      row_open = true;
      row = 0;
    }
    in_cell = true;
    cell_column = next_column;
    cell_span = span;
    next_column = cell_column + span;
  }
};

// A new paragraph, standing in the open cell of the innermost table when there is one.
inline DocumentParagraph paragraph_in(const std::vector<TableFrame>& frames) {
  DocumentParagraph p;
  if (!frames.empty() && frames.back().in_cell) {
    const auto& f = frames.back();
    p.in_table = true;
    p.table = f.table;
    p.row = f.row_open ? f.row : 0;
    p.column = f.cell_column;
    p.span = f.cell_span;
  }
  return p;
}

}  // namespace tobrel::script_docs
