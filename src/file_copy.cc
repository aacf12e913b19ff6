#include "file_copy.h"

#include <algorithm>
#include <memory>

#include "errors.h"

namespace orvelune {
namespace {

// The buffer of a copy that the system does not make itself: large enough
// that a copy costs few system calls, small enough that memory use stays
// flat whatever the track's length.
constexpr size_t kCopyBufferSize = 1 << 20;

}  // namespace

void CopyBytes(InputFile& source, uint64_t from, OutputFile& target, uint64_t to, uint64_t count) {
  uint64_t copied = count > 0 ? target.CopyFrom(source, from, count, to) : 0;
  if (copied == count) return;
  // The system could not copy it all: through a buffer, which also tells a
  // source that has ended.
  source.Seek(from + copied);
  const size_t buffer_size = std::min<uint64_t>(kCopyBufferSize, count - copied);
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[buffer_size]);
  while (copied < count) {
    const size_t wanted = std::min<uint64_t>(buffer_size, count - copied);
    const size_t got = source.Read(buffer.get(), wanted);
    // Keep what could be read, then report the short source.
    if (got > 0) target.WriteAt(to + copied, buffer.get(), got);
    if (got < wanted) throw EReadError();
    copied += got;
  }
}

}  // namespace orvelune
