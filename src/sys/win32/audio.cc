// The audio libraries on Windows: built for MinGW by tools/mingw-deps.sh and
// linked into the program, so there is nothing to load.
#include "sys/audio.h"

namespace orvelune {

const taudiolibraries* AudioLibraries(std::string* /*why*/) {
  static const taudiolibraries libraries = {
      sf_open_virtual, sf_close,          sf_command,  sf_readf_short, sf_readf_float,
      sf_seek,         sf_strerror,       soxr_create, soxr_delete,    soxr_process,
      soxr_io_spec,    soxr_quality_spec, soxr_version};
  return &libraries;
}

}  // namespace orvelune
