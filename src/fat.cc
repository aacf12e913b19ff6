#include "fat.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include "errors.h"
#include "little_endian.h"

namespace orvelune {
namespace {

constexpr size_t kOffsetField = 16;
constexpr size_t kLengthField = 28;

// A remainder of exactly 17 bytes after the last record has always been
// accepted in silence, as a trailer that some archives carry.
constexpr uint64_t kSilentTrailer = 17;

}  // namespace

std::string tbgmrec::Name() const {
  const auto end = std::find(name.begin(), name.end(), '\0');
  return std::string(name.begin(), end);
}

tbgmrec RecordAt(const std::string& table, size_t index) {
  return tbgmrec::Decode(reinterpret_cast<const unsigned char*>(table.data()) +
                         index * tbgmrec::kSize);
}

tbgmrec tbgmrec::Decode(const unsigned char* bytes) {
  tbgmrec record;
  std::copy(bytes, bytes + kNameSize, record.name.begin());
  record.offset = GetU32(bytes + kOffsetField);
  record.length = GetU32(bytes + kLengthField);
  return record;
}

std::array<unsigned char, tbgmrec::kSize> tbgmrec::Encode() const {
  std::array<unsigned char, kSize> bytes{};
  std::copy(name.begin(), name.end(), bytes.begin());
  PutPlace(bytes.data(), offset, length);
  return bytes;
}

void PutPlace(unsigned char* bytes, uint32_t offset, uint32_t length) {
  PutU32(bytes + kOffsetField, offset);
  PutU32(bytes + kLengthField, length);
}

void ReadFat(Platform& platform, const std::string& name, tbgmfat& table, FileId* id) {
  std::unique_ptr<InputFile> file = platform.files.OpenRead(name);
  if (id != nullptr) *id = file->Id();
  const uint64_t size = file->Size();

  const uint64_t remainder = size % tbgmrec::kSize;
  const bool trailer = size >= kSilentTrailer && (size - kSilentTrailer) % tbgmrec::kSize == 0;
  if (remainder != 0 && !trailer) {
    platform.console.WriteOut(
        std::string("Warning: format file's size is not even to one record size.") +
        platform.rules.LineBreak());
  }

  const uint64_t count = size / tbgmrec::kSize;
  std::vector<unsigned char> bytes;
  try {
    if (count > SIZE_MAX / tbgmrec::kSize) throw std::bad_alloc();
    // Slots that the read does not reach stay zero.
    bytes.resize(static_cast<size_t>(count) * tbgmrec::kSize);
    table.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  }
  // The whole table in one read; the bytes after the last record stay unread.
  file->Read(bytes.data(), bytes.size());
  file->Close();

  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = tbgmrec::Decode(bytes.data() + i * tbgmrec::kSize);
  }
}

}  // namespace orvelune
