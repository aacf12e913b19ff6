// What the unit tests build their inputs from: records, tables and wave
// files, made as the programs write and read them.
#ifndef ORVELUNE_TESTS_KIT_H_
#define ORVELUNE_TESTS_KIT_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fat.h"
#include "wave.h"

namespace orvelune {

// A record of the name `name` (cut to the name's width when it is encoded)
// for the `length` bytes at `offset` of the data file.
inline tbgmrec Record(const std::string& name, uint32_t offset, uint32_t length) {
  return {name, offset, length};
}

// The format file's bytes for `records`, in order, in `format`.
inline std::string Table(const std::vector<tbgmrec>& records,
                         const trecordformat& format = kRecordFormat) {
  std::string table;
  for (const tbgmrec& record : records) table += record.Encode(format);
  return table;
}

// A wave file as the split writes it, holding `audio`.
inline std::string Wave(const std::string& audio) {
  const auto header = WaveHeader(static_cast<uint32_t>(audio.size()));
  return std::string(header.begin(), header.end()) + audio;
}

}  // namespace orvelune

#endif  // ORVELUNE_TESTS_KIT_H_
