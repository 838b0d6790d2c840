#pragma once
// PDFs put together by hand for the PDF text reader and the folder import: the objects as
// given, in order, each closed by "endobj" unless marked open; no cross-reference table (the
// reader never needs one).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tobrel::test {

struct HandObject {
  uint32_t number;
  std::string body;
  bool closed = true;
};

inline std::string hand_pdf(const std::vector<HandObject>& objects, const std::string& tail = "") {
  std::string out = "%PDF-1.4\n";
  for (const auto& o : objects)
    out += std::to_string(o.number) + " 0 obj\n" + o.body + (o.closed ? "\nendobj\n" : "\n");
  return out + tail + "%%EOF\n";
}

inline std::string stream_object(const std::string& data, bool flate = false) {
  if (!flate) return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  std::string packed(compressBound(data.size()), '\0');
  uLongf size = packed.size();
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                     data.size()),
            Z_OK);
  packed.resize(size);
  return "<< /Length " + std::to_string(size) + " /Filter /FlateDecode >>\nstream\n" + packed + "\nendstream";
}

inline std::string page_tree(const std::vector<uint32_t>& kids) {
  std::string refs;
  for (uint32_t k : kids) refs += std::to_string(k) + " 0 R ";
  return "<< /Type /Pages /Kids [" + refs + "] /Count " + std::to_string(kids.size()) + " >>";
}

inline std::string page_object(const std::string& contents, const std::string& resources = "<< >>") {
  return "<< /Type /Page /Parent 2 0 R /Resources " + resources + " /Contents " + contents + " >>";
}

// One page whose content is the given operators; objects 1 to 4.
inline std::string one_page_pdf(const std::string& content, bool flate = false) {
  return hand_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, page_tree({3})}, {3, page_object("4 0 R")},
                   {4, stream_object(content, flate)}});
}

}  // namespace tobrel::test
