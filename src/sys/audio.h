// The functions of libsndfile and libsoxr that the packer's conversion
// calls, found where the system keeps them. On Linux the distribution's
// shared libraries are loaded at the first conversion, not at the program's
// start: a pack that converts nothing maps none of them, nor the codecs that
// libsndfile brings (FLAC, Vorbis, Opus, MP3). On Windows they are linked in.
// The system's implementation is in src/sys/posix/audio.cc or
// src/sys/win32/audio.cc.
#ifndef ORVELUNE_SYS_AUDIO_H_
#define ORVELUNE_SYS_AUDIO_H_

#include <sndfile.h>
#include <soxr.h>

#include <string>

namespace orvelune {

// The types of the functions (the library's own declarations).
using tsf_open_virtual = decltype(&sf_open_virtual);
using tsf_close = decltype(&sf_close);
using tsf_command = decltype(&sf_command);
using tsf_readf_short = decltype(&sf_readf_short);
using tsf_readf_float = decltype(&sf_readf_float);
using tsf_seek = decltype(&sf_seek);
using tsf_strerror = decltype(&sf_strerror);
using tsoxr_create = decltype(&soxr_create);
using tsoxr_delete = decltype(&soxr_delete);
using tsoxr_process = decltype(&soxr_process);
using tsoxr_io_spec = decltype(&soxr_io_spec);
using tsoxr_quality_spec = decltype(&soxr_quality_spec);
using tsoxr_version = decltype(&soxr_version);

struct taudiolibraries {
  tsf_open_virtual sf_open_virtual;
  tsf_close sf_close;
  tsf_command sf_command;
  tsf_readf_short sf_readf_short;
  tsf_readf_float sf_readf_float;
  tsf_seek sf_seek;
  tsf_strerror sf_strerror;
  tsoxr_create soxr_create;
  tsoxr_delete soxr_delete;
  tsoxr_process soxr_process;
  tsoxr_io_spec soxr_io_spec;
  tsoxr_quality_spec soxr_quality_spec;
  tsoxr_version soxr_version;
};

// The libraries, loaded at the first call (which may come from any thread;
// they stay loaded until the program ends). Null where they cannot be
// loaded, with `*why` set to the system's reason ("libsoxr.so.0: cannot
// open shared object file: No such file or directory").
const taudiolibraries* AudioLibraries(std::string* why);

}  // namespace orvelune

#endif  // ORVELUNE_SYS_AUDIO_H_
