#include "fat.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "errors.h"
#include "little_endian.h"

namespace orvelune {

std::string tbgmrec::Encode(const trecordformat& format) const {
  std::string bytes(format.size, '\0');
  auto* at = reinterpret_cast<unsigned char*>(&bytes[0]);
  std::copy_n(name.begin(), std::min(name.size(), format.name_size), bytes.begin());
  PutU32(at + format.offset_field, offset);
  PutU32(at + format.length_field, length);
  return bytes;
}

ttable::ttable(std::string bytes, const trecordformat& format)
    : format_(format), bytes_(std::move(bytes)), count_(bytes_.size() / format.size) {}

tbgmrec ttable::Record(size_t index) const { return {Name(index), Offset(index), Length(index)}; }

std::string ttable::Name(size_t index) const {
  const char* name = reinterpret_cast<const char*>(At(index));
  return std::string(name, std::find(name, name + format_.name_size, '\0'));
}

uint32_t ttable::Offset(size_t index) const { return GetU32(At(index) + format_.offset_field); }

uint32_t ttable::Length(size_t index) const { return GetU32(At(index) + format_.length_field); }

std::string ttable::Uninterpreted(size_t index) const {
  std::string bytes;
  for (size_t at = 0; at < format_.size; ++at) {
    if (!format_.Interpreted(at)) bytes += static_cast<char>(At(index)[at]);
  }
  return bytes;
}

void ttable::PutPlace(size_t index, uint32_t offset, uint32_t length) {
  auto* record = reinterpret_cast<unsigned char*>(&bytes_[index * format_.size]);
  PutU32(record + format_.offset_field, offset);
  PutU32(record + format_.length_field, length);
}

void ReadFat(Platform& platform, const std::string& name, ttable& table, FileId* id,
             const trecordformat& format) {
  std::unique_ptr<InputFile> file = platform.files.OpenRead(name);
  if (id != nullptr) *id = file->Id();
  const uint64_t size = file->Size();

  const uint64_t remainder = size % format.size;
  const bool trailer = format.silent_trailer != 0 && size >= format.silent_trailer &&
                       (size - format.silent_trailer) % format.size == 0;
  if (remainder != 0 && !trailer) {
    platform.console.WriteOut(
        std::string("Warning: format file's size is not even to one record size.") +
        platform.rules.LineBreak());
  }

  const uint64_t count = size / format.size;
  std::string bytes;
  try {
    if (count > SIZE_MAX / format.size) throw std::bad_alloc();
    // Slots that the read does not reach stay zero.
    bytes.resize(static_cast<size_t>(count) * format.size);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  }
  // The whole table in one read; the bytes after the last record stay unread.
  file->Read(&bytes[0], bytes.size());
  file->Close();
  table = ttable(std::move(bytes), format);
}

}  // namespace orvelune
