// Copying bytes from one open file to another, for the split's tracks, the
// packer's audio and the copy of a file where a drive has no links.
#ifndef ORVELUNE_FILE_COPY_H_
#define ORVELUNE_FILE_COPY_H_

#include <cstdint>

#include "sys/platform.h"

namespace orvelune {

// Copies `count` bytes from `source` at `from` to `target` at `to`, by the
// system's own means where it can, else through a buffer of bounded size.
// EReadError when `source` ends first (the bytes that could be read are
// written), EWriteError when `target` takes fewer bytes.
void CopyBytes(InputFile& source, uint64_t from, OutputFile& target, uint64_t to, uint64_t count);

}  // namespace orvelune

#endif  // ORVELUNE_FILE_COPY_H_
