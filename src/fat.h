// The format file: the data file's index, a flat run of fixed-size track
// records with no header. One type holds it for every reader: the split,
// the listing, the packer and the recovery all ask a ttable, which knows
// where a record's fields lie from its record format.
#ifndef ORVELUNE_FAT_H_
#define ORVELUNE_FAT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sys/platform.h"

namespace orvelune {

// The archive's two files, by the names that the game gives them: the format
// file (the table) and the data file (the audio, after a lead-in of 16 bytes
// that no track uses).
inline constexpr char kFmtName[] = "qvbgm_95.fmt";
inline constexpr char kDatName[] = "qvbgm.dat";
inline constexpr uint32_t kLeadIn = 16;

// Where a record's fields lie. Every field is at a fixed place in the
// record; the integers are little-endian u32. The bytes that no field
// covers are not interpreted: they are kept as they are by the packer and
// shown by the listing.
struct trecordformat {
  size_t size;          // of a record, in bytes
  size_t name_size;     // the name at byte 0: up to its first NUL, or all of it
  size_t offset_field;  // the track's first audio byte in the data file
  size_t length_field;  // the track's length in bytes
  // A remainder of exactly this many bytes after the last whole record is
  // taken in silence, as a trailer that some archives carry; 0 for none.
  size_t silent_trailer;

  // Whether byte `at` of a record belongs to one of its fields.
  constexpr bool Interpreted(size_t at) const {
    return at < name_size || (at >= offset_field && at < offset_field + 4) ||
           (at >= length_field && at < length_field + 4);
  }
};

// The game's records, and the only format that the programs read today:
//   0  16 bytes  name, ending at the first NUL or taking all 16 bytes
//  16  u32       offset of the track's first audio byte in the data file
//  20   8 bytes  not interpreted
//  28  u32       length of the track in bytes
//  32  20 bytes  not interpreted
// A second format would be a second value here, and a rule that picks it
// for a format file (by its name or its size).
inline constexpr trecordformat kRecordFormat{52, 16, 16, 28, 17};

// One record, decoded.
struct tbgmrec {
  std::string name;  // its bytes up to the first NUL, at most the name's width
  uint32_t offset = 0;
  uint32_t length = 0;

  const std::string& Name() const { return name; }
  // An unused slot of the table: no name and no bytes (52 zero bytes in a
  // game's table). It names no file.
  bool Unused() const { return name.empty() && length == 0; }
  // The record's bytes in `format`: the name cut to its width, the
  // uninterpreted bytes zero.
  std::string Encode(const trecordformat& format = kRecordFormat) const;
};

// The bytes of a format file, read as records of one format: the whole
// records, and what follows the last of them, too little for another.
class ttable {
 public:
  ttable() = default;
  explicit ttable(std::string bytes, const trecordformat& format = kRecordFormat);

  // Of whole records.
  size_t Count() const { return count_; }

  tbgmrec Record(size_t index) const;
  std::string Name(size_t index) const;
  uint32_t Offset(size_t index) const;
  uint32_t Length(size_t index) const;
  // The bytes of record `index` that no field covers, in their order.
  std::string Uninterpreted(size_t index) const;
  // The bytes after the last whole record.
  std::string Trailing() const { return bytes_.substr(count_ * format_.size); }

  // Gives record `index` a new place, leaving its other bytes as they are.
  void PutPlace(size_t index, uint32_t offset, uint32_t length);

  // The format file's bytes, with every place changed since.
  const std::string& Bytes() const { return bytes_; }

 private:
  const unsigned char* At(size_t index) const {
    return reinterpret_cast<const unsigned char*>(bytes_.data()) + index * format_.size;
  }

  trecordformat format_ = kRecordFormat;
  std::string bytes_;
  size_t count_ = 0;
};

// The most bytes a format file may hold: 64 MiB, over 1.2 million records
// of 52 bytes, where a game's table holds a few hundred. A larger one is
// refused unread, so that a file that never ends (a link to /dev/zero) or
// one of gigabytes is not read into memory.
inline constexpr uint64_t kMaxTableBytes = uint64_t{64} << 20;

// All the bytes of the format file `name`, its identity to `id` where it is
// given. The archive's files are read as files on a disk: a FIFO, a device
// or anything else that is no regular file is refused before it is read,
// as is a file larger than kMaxTableBytes. EFOpenError with the file's full
// path and the reason; EReadError when the system fails the read. Bytes
// that a file that shrank since its open no longer holds stay zero.
std::string ReadTableFile(Platform& platform, const std::string& name, FileId* id);

// The data file `name`, opened for reading: EFOpenError where it cannot be,
// or where it is no regular file, as ReadTableFile() refuses one.
std::unique_ptr<InputFile> OpenDataFile(Platform& platform, const std::string& name);

// Holds the folder of the format file `fmt` as a reader of its archive
// (FileSystem::ShareFolder()) while the two files are opened and the table
// read, so that they are one archive: a pack that replaces it holds the
// folder the whole time. EFOpenError naming the format file where another
// run holds the folder (a pack that replaces the archive, a run that
// writes into its folder), with `again` ("split again", "list it again").
std::unique_ptr<FileSystem::FolderHold> HoldArchiveToRead(Platform& platform,
                                                          const std::string& fmt,
                                                          const std::string& again);

// Whether the files at `fmt` and `dat` are still those of `fmt_id` and
// `dat_id`, which were opened as the archive there; an archive replaced
// since by another program than orvelune-pack (which holds the folder)
// raises EFOpenError naming the format file.
void RequireSameArchive(Platform& platform, const std::string& fmt, const FileId& fmt_id,
                        const std::string& dat, const FileId& dat_id);

// Fills `table` with the whole records of the format file `name`, read in
// `format`. Prints "Warning: format file's size is not even to one record
// size." when the file's size leaves a remainder other than 0 or the
// format's silent trailer after its last whole record; that remainder is
// never read, so the table has no trailing bytes. Records that a short read
// does not reach (a file that shrank while being read) stay zero.
// Raises EFOpenError when the file cannot be opened or is refused as
// ReadTableFile() refuses it, EReadError when the system fails the read, EOutOfMemory when the
// table does not fit. The file is closed again on every path. When `id` is given, it receives the
// file's identity, so that the split can keep from writing over it.
void ReadFat(Platform& platform, const std::string& name, ttable& table, FileId* id = nullptr,
             const trecordformat& format = kRecordFormat);

}  // namespace orvelune

#endif  // ORVELUNE_FAT_H_
