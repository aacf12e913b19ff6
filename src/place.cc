#include "place.h"

#include <memory>
#include <utility>

#include "errors.h"
#include "sys/stops.h"
#include "track_path.h"

namespace orvelune {
namespace {

// Files from this size on are set writing to the disk as soon as they are
// written.
constexpr uint64_t kStartFlushAt = 1 << 20;

// Files that wait in a batch: at most this many, of at most this many
// bytes in all. Some 300 KiB of memory, a flush per 512 small files, and no
// flush that has much left to write.
constexpr size_t kBatchFiles = 512;
constexpr uint64_t kBatchBytes = 64 << 20;

// A scratch file of the stops while it lives.
struct tscratch {
  tscratch(Stops& stops_in, std::string path_in) : stops(stops_in), path(std::move(path_in)) {
    stops.AddScratch(path);
  }
  ~tscratch() {
    if (!released) stops.RemoveScratch(path);
  }
  // It stays a scratch file after this one goes: another takes it off.
  void Release() { released = true; }
  tscratch(const tscratch&) = delete;
  tscratch& operator=(const tscratch&) = delete;

  Stops& stops;
  const std::string path;
  bool released = false;
};

// The hash by which a batch knows a work name: of the name with its ASCII
// letters in lower case, so that a drive that takes two cases for one name
// (FAT on Linux too) never sees a second file take the work name of one that
// waits. Where two names meet by chance, the batch is only committed early.
size_t NameHash(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::hash<std::string>{}(name);
}

}  // namespace

tplaceobserver& tplaceobserver::None() {
  static tplaceobserver none;
  return none;
}

tplacebatch::tplacebatch(Platform& platform, tplaceobserver& observer)
    : platform_(platform), observer_(observer) {}

tplacebatch::~tplacebatch() { DiscardAll(); }

bool tplacebatch::Takes(const std::string& work, const std::string& folder) const {
  // A second file of the same name would take the waiting one's work name.
  return waiting_.empty() || (folder == folder_ && works_.count(NameHash(work)) == 0);
}

void tplacebatch::Add(std::unique_ptr<WorkFile> file, const std::string& path,
                      const std::string& work, const std::string& folder, uint64_t size) {
  if (waiting_.empty()) folder_ = folder;
  works_.insert(NameHash(work));
  waiting_.push_back({std::move(file), path});
  bytes_ += size;
  ++added_;
  if (waiting_.size() >= kBatchFiles || bytes_ >= kBatchBytes) Commit();
}

void tplacebatch::DiscardAll() noexcept {
  for (twaiting& waiting : waiting_) {
    waiting.file->Discard();
    platform_.stops.RemoveScratch(WorkName(waiting.path));
  }
  Clear();
}

void tplacebatch::Clear() noexcept {
  waiting_.clear();
  works_.clear();
  bytes_ = 0;
}

void tplacebatch::Commit() {
  if (waiting_.empty()) return;
  try {
    platform_.files.SyncFiles(folder_);
  } catch (...) {
    DiscardAll();
    throw;
  }
  // A stop waits while they take their names, so that it finds the plan
  // that fits what is on the disk.
  const tdeferredstops deferred(platform_.stops);
  size_t placed = 0;
  try {
    for (twaiting& waiting : waiting_) {
      try {
        waiting.file->Place(texisting::kReplace, tplaceflush::kNone);
      } catch (const EFCreateError& error) {
        throw EFCreateError(platform_.files.FullPath(waiting.path), error.Reason());
      }
      platform_.stops.RemoveScratch(WorkName(waiting.path));
      ++placed;
    }
  } catch (...) {
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(placed));
    DiscardAll();
    if (placed > 0) observer_.Placed(placed);
    throw;
  }
  Clear();
  observer_.Placed(placed);
}

FileId PlaceNewFile(Platform& platform, const std::string& path, const std::vector<FileId>& inputs,
                    uint64_t size, tplaceobserver& observer, const tplacing& placing,
                    const std::function<void(OutputFile& file)>& write) {
  // A stop removes the work file, from before it is made until it has its
  // name or is gone.
  tscratch scratch(platform.stops, WorkName(path));
  tplacebatch* const batch =
      placing.batch != nullptr && platform.files.SyncsWaitingFiles() ? placing.batch : nullptr;
  // The file's folder, where files wait: asked for only then.
  std::string folder;
  const auto folder_of_file = [&]() -> const std::string& {
    if (folder.empty()) folder = FolderOf(platform, platform.files.FullPath(path));
    return folder;
  };
  // A file of the same name as one that waits, or in another folder, comes
  // after the waiting ones.
  if (batch != nullptr && batch->Waiting() > 0 && !batch->Takes(scratch.path, folder_of_file())) {
    batch->Commit();
  }
  bool removed_stale = false;
  std::unique_ptr<WorkFile> output =
      platform.files.CreateWorkFile(path, scratch.path, inputs, &removed_stale);
  if (removed_stale) observer.RemovedStale();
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
  // Only a file that would be flushed before it takes its name waits; the
  // others take theirs after those that wait have taken theirs: at once
  // where nothing is at the name, so that the caller hears of it first.
  const auto commit_first = [&] {
    try {
      batch->Commit();
    } catch (...) {
      output->Discard();
      throw;
    }
  };
  if (batch != nullptr && !output->ReplacesFile()) commit_first();
  try {
    replaces_own = observer.Created(output->ReplacesFile(), output->Replaced());
  } catch (...) {
    give_up();
    throw;
  }
  const bool waits = batch != nullptr && !placing.keep_existing && flush() == tplaceflush::kFirst;
  if (batch != nullptr && !waits) commit_first();
  try {
    write(*output);
    // A large file is set writing to the disk while the next ones are
    // written, so that the flush at the run's end finds less to do (for
    // small files the many small writes cost more than they save); one
    // that is flushed before it takes its name, at once, so that the flush
    // mostly finds it written.
    if (size >= kStartFlushAt || flush() == tplaceflush::kFirst) output->StartFlush();
    if (waits) output->Close();
  } catch (...) {
    give_up();
    throw;
  }
  const FileId id = output->Id();
  if (waits) {
    scratch.Release();
    batch->Add(std::move(output), path, scratch.path, folder_of_file(), size);
    return id;
  }
  // A stop waits while the file takes its name, so that it finds the plan
  // that fits what is on the disk.
  const tdeferredstops deferred(platform.stops);
  try {
    if (output->ReplacesFile() && !placing.keep_existing) observer.BeforeReplace();
    place();
  } catch (...) {
    give_up();
    throw;
  }
  observer.Placed(1);
  return id;
}

}  // namespace orvelune
