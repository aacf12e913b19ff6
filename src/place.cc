#include "place.h"

#include <memory>
#include <utility>

#include "errors.h"
#include "track_path.h"

namespace orvelune {
namespace {

// Files from this size on are set writing to the disk as soon as they are
// written.
constexpr uint64_t kStartFlushAt = 1 << 20;

// A scratch file of the stops while it lives.
struct tscratch {
  tscratch(Stops& stops_in, std::string path_in) : stops(stops_in), path(std::move(path_in)) {
    stops.AddScratch(path);
  }
  ~tscratch() { stops.RemoveScratch(path); }
  tscratch(const tscratch&) = delete;
  tscratch& operator=(const tscratch&) = delete;

  Stops& stops;
  const std::string path;
};

}  // namespace

FileId PlaceNewFile(Platform& platform, const std::string& path, const std::vector<FileId>& inputs,
                    uint64_t size, const tplacehooks& hooks, const tplacing& placing,
                    const std::function<void(OutputFile& file)>& write) {
  // A stop removes the work file, from before it is made until it has its
  // name or is gone.
  const tscratch scratch(platform.stops, WorkName(path));
  bool removed_stale = false;
  std::unique_ptr<WorkFile> output =
      platform.files.CreateWorkFile(path, scratch.path, inputs, &removed_stale);
  if (removed_stale && hooks.on_stale) hooks.on_stale();
  bool replaces_own = false;
  // How the whole file reaches the disk (tplaceflush).
  const auto flush = [&] {
    if (output->ReplacesFile() && !(placing.replaced_later && replaces_own)) {
      return tplaceflush::kFirst;
    }
    return placing.replaced_later ? tplaceflush::kNone : tplaceflush::kByTheEnd;
  };
  // The name's own full path in a refusal of the rename.
  const auto place = [&] {
    try {
      output->Place(placing.keep_existing ? texisting::kKeep : texisting::kReplace, flush());
    } catch (const EFCreateError& error) {
      throw EFCreateError(platform.files.FullPath(path), error.Reason());
    }
  };
  // After a failure: a complete file is never replaced by an incomplete
  // one; a free name gets the unfinished file, as far as it came.
  const auto give_up = [&] {
    if (!output->ReplacesFile()) {
      try {
        place();
        return;
      } catch (...) {
      }
    }
    output->Discard();
  };
  try {
    if (hooks.on_create) replaces_own = hooks.on_create(output->ReplacesFile(), output->Replaced());
    write(*output);
    // A large file is set writing to the disk while the next ones are
    // written, so that the flush at the run's end finds less to do (for
    // small files the many small writes cost more than they save); one
    // that is flushed before it takes its name, at once, so that the flush
    // mostly finds it written.
    if (size >= kStartFlushAt || flush() == tplaceflush::kFirst) output->StartFlush();
  } catch (...) {
    give_up();
    throw;
  }
  // A stop waits while the file takes its name, so that it finds the plan
  // that fits what is on the disk.
  const tdeferredstops deferred(platform.stops);
  try {
    if (output->ReplacesFile() && !placing.keep_existing && hooks.before_replace) {
      hooks.before_replace();
    }
    place();
  } catch (...) {
    give_up();
    throw;
  }
  if (hooks.on_placed) hooks.on_placed();
  return output->Id();
}

}  // namespace orvelune
