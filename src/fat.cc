#include "fat.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "errors.h"
#include "little_endian.h"
#include "report.h"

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

namespace {

// Opens the archive's file `name` for reading, refusing what is no file on
// a disk; `what` names it in the refusal.
std::unique_ptr<InputFile> OpenArchiveFile(Platform& platform, const std::string& name,
                                           const char* what) {
  std::unique_ptr<InputFile> file = platform.files.OpenRead(name);
  if (!file->Regular()) {
    throw EFOpenError(platform.files.FullPath(name),
                      std::string("It is not a regular file (a pipe, FIFO, socket or device): "
                                  "an archive's ") +
                          what + " is read as a file on a disk");
  }
  return file;
}

// The format file `name`, opened and checked as ReadTableFile() says, with
// its identity to `id` where it is given.
std::unique_ptr<InputFile> OpenTableFile(Platform& platform, const std::string& name, FileId* id) {
  std::unique_ptr<InputFile> file = OpenArchiveFile(platform, name, "format file");
  if (id != nullptr) *id = file->Id();
  const uint64_t size = file->Size();
  if (size > kMaxTableBytes) {
    throw EFOpenError(platform.files.FullPath(name),
                      "It holds " + Grouped(size) + " bytes, more than any archive's table (" +
                          Grouped(kMaxTableBytes) + " bytes, over " +
                          Grouped(kMaxTableBytes / kRecordFormat.size) +
                          " records): it is not read");
  }
  return file;
}

// The first `size` bytes of `file`, in one read; what a file that shrank
// since its open no longer holds stays zero.
std::string ReadBytes(InputFile& file, uint64_t size) {
  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  if (!bytes.empty()) file.Read(&bytes[0], bytes.size());
  file.Close();
  return bytes;
}

}  // namespace

std::string ReadTableFile(Platform& platform, const std::string& name, FileId* id) {
  const std::unique_ptr<InputFile> file = OpenTableFile(platform, name, id);
  return ReadBytes(*file, file->Size());
}

std::unique_ptr<FileSystem::FolderHold> HoldArchiveToRead(Platform& platform,
                                                          const std::string& fmt,
                                                          const std::string& again) {
  const std::string full = platform.files.FullPath(fmt);
  const std::string folder = full.substr(0, platform.rules.Delimiters(full).back() + 1);
  FileSystem::tholder holder;
  std::unique_ptr<FileSystem::FolderHold> hold;
  try {
    hold = platform.files.ShareFolder(folder, &holder);
  } catch (const EFOpenError&) {
    // A folder that cannot be held (one the user may not read, a missing
    // one): the open of the format file tells why.
    return nullptr;
  }
  if (hold == nullptr) {
    const std::string who = HolderWords(holder, "Another orvelune-pack or orvelune");
    throw EFOpenError(full, who +
                                (who.find("orvelune-pack ") != std::string::npos
                                     ? " is replacing this archive now; "
                                     : " is writing into this archive's folder now; ") +
                                again + " when it has finished");
  }
  return hold;
}

void RequireSameArchive(Platform& platform, const std::string& fmt, const FileId& fmt_id,
                        const std::string& dat, const FileId& dat_id) {
  // Only identities that the system gives on both sides tell (a drive
  // without them, some network drives, tells nothing).
  const auto other = [&](const std::string& path, const FileId& opened) {
    FileId now;
    if (!opened.Known()) return false;
    if (!platform.files.Identify(path, &now)) return true;  // gone since
    return now.Known() && now != opened;
  };
  if (other(fmt, fmt_id) || other(dat, dat_id)) {
    throw EFOpenError(platform.files.FullPath(fmt),
                      "The archive was replaced while it was opened: its format file and its "
                      "data file may be of two archives; run again");
  }
}

std::unique_ptr<InputFile> OpenDataFile(Platform& platform, const std::string& name) {
  return OpenArchiveFile(platform, name, "data file");
}

void ReadFat(Platform& platform, const std::string& name, ttable& table, FileId* id,
             const trecordformat& format) {
  const std::unique_ptr<InputFile> file = OpenTableFile(platform, name, id);
  const uint64_t size = file->Size();
  const uint64_t remainder = size % format.size;
  const bool trailer = format.silent_trailer != 0 && size >= format.silent_trailer &&
                       (size - format.silent_trailer) % format.size == 0;
  if (remainder != 0 && !trailer) {
    platform.console.WriteOut(
        std::string("Warning: format file's size is not even to one record size.") +
        platform.rules.LineBreak());
  }
  // The whole records; the bytes after the last of them stay unread.
  table = ttable(ReadBytes(*file, size - remainder), format);
}

}  // namespace orvelune
