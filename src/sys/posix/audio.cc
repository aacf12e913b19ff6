// The audio libraries on Linux: the distribution's libsndfile and libsoxr,
// loaded by their sonames (those of the packages that the .deb depends on)
// at the first conversion.
#include "sys/audio.h"

#include <dlfcn.h>

namespace orvelune {

namespace {

constexpr const char* kSndfile = "libsndfile.so.1";
constexpr const char* kSoxr = "libsoxr.so.0";

struct tloaded {
  taudiolibraries libraries = {};
  std::string why;  // empty once everything is found
};

// Finds `name` in `library` as a function of the type of `*to`.
template <typename F>
bool Find(void* library, const char* soname, const char* name, F* to, std::string* why) {
  *to = reinterpret_cast<F>(dlsym(library, name));
  if (*to == nullptr) *why = std::string(soname) + " has no " + name;
  return *to != nullptr;
}

tloaded Load() {
  tloaded loaded;
  taudiolibraries& l = loaded.libraries;
  std::string& why = loaded.why;
  // Local: the libraries' symbols are for the conversion alone. Now: a
  // symbol missing is said here, not found missing halfway through a track.
  void* const sndfile = dlopen(kSndfile, RTLD_NOW | RTLD_LOCAL);
  void* const soxr = sndfile == nullptr ? nullptr : dlopen(kSoxr, RTLD_NOW | RTLD_LOCAL);
  if (sndfile == nullptr || soxr == nullptr) {
    const char* error = dlerror();
    why = error != nullptr ? error : std::string("cannot load ") + (sndfile ? kSoxr : kSndfile);
    return loaded;
  }
  const bool found = Find(sndfile, kSndfile, "sf_open_virtual", &l.sf_open_virtual, &why) &&
                     Find(sndfile, kSndfile, "sf_close", &l.sf_close, &why) &&
                     Find(sndfile, kSndfile, "sf_command", &l.sf_command, &why) &&
                     Find(sndfile, kSndfile, "sf_readf_short", &l.sf_readf_short, &why) &&
                     Find(sndfile, kSndfile, "sf_readf_float", &l.sf_readf_float, &why) &&
                     Find(sndfile, kSndfile, "sf_seek", &l.sf_seek, &why) &&
                     Find(sndfile, kSndfile, "sf_strerror", &l.sf_strerror, &why) &&
                     Find(soxr, kSoxr, "soxr_create", &l.soxr_create, &why) &&
                     Find(soxr, kSoxr, "soxr_delete", &l.soxr_delete, &why) &&
                     Find(soxr, kSoxr, "soxr_process", &l.soxr_process, &why) &&
                     Find(soxr, kSoxr, "soxr_io_spec", &l.soxr_io_spec, &why) &&
                     Find(soxr, kSoxr, "soxr_quality_spec", &l.soxr_quality_spec, &why) &&
                     Find(soxr, kSoxr, "soxr_version", &l.soxr_version, &why);
  if (found) why.clear();
  return loaded;
}

}  // namespace

const taudiolibraries* AudioLibraries(std::string* why) {
  static const tloaded loaded = Load();  // once, whichever thread asks first
  if (!loaded.why.empty()) {
    *why = loaded.why;
    return nullptr;
  }
  return &loaded.libraries;
}

}  // namespace orvelune
