/*
 * An in-memory file system for tests that numbers each call that changes the disk, so that a test
 * can cut it with a power loss or fail it at a chosen call, and then list the disks that such a
 * loss may leave. Names map folded paths to shared nodes, and each node keeps its current bytes
 * and its durable bytes, as last flushed. Each change of a name goes into names_ at once and waits
 * in pending_ until a sync of its folder copies it into durable_. CrashFile reads and writes a
 * node, and Place() gives a work file its final name. Remains() rebuilds disks from durable_ and
 * the pending changes that may have persisted.
 */
#include "crash_platform.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "errors.h"
#include "sys/rules.h"

namespace orvelune {
namespace {

// Reasons given with the errors this file system raises.
const char kMissing[] = "No such file or directory";
const char kReadOnly[] = "Read-only file system";
const char kInUse[] = "The file is in use";

// Both a read and a work file over a shared node: every handle and name of one node sees a write
// at once, and only Flush() makes the bytes durable.
class CrashFile final : public InputFile, public WorkFile {
 public:
  CrashFile(CrashFileSystem& platform, std::shared_ptr<CrashFileSystem::tnode> node, bool writable)
      : platform_(platform), node_(std::move(node)), writable_(writable) {
    // Ids differ only by node index, so two names of one node, as Link() makes them, give equal
    // ids.
    id_ = FileId{1, node_->index, 0};
  }

  uint64_t Size() override { return node_->data.size(); }
  void Seek(uint64_t position) override { position_ = position; }
  // Returns 0 at or past the end, else at most what remains: with 10 bytes, position 8 and count
  // 4, it copies 2 bytes.
  size_t Read(void* buffer, size_t count) override {
    if (position_ >= node_->data.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, node_->data.size() - position_));
    std::memcpy(buffer, node_->data.data() + position_, n);
    position_ += n;
    return n;
  }
  // The step comes first, so even a refused write counts as a point. A handle from OpenRead() then
  // raises EWriteError. A write past the end fills the gap with zero bytes.
  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    platform_.Step(EWriteError());
    if (!writable_) throw EWriteError();
    if (node_->data.size() < offset + count)
      node_->data.resize(static_cast<size_t>(offset + count));
    std::memcpy(&node_->data[static_cast<size_t>(offset)], buffer, count);
  }
  void SetSize(uint64_t size) override {
    platform_.Step(EWriteError());
    node_->data.resize(static_cast<size_t>(size));
  }
  // Only the bytes become durable; the names wait for SyncFolder() or SyncFiles().
  void Flush() override {
    platform_.Step(EWriteError());
    node_->durable = node_->data;
    platform_.NoteFileFlush();
  }
  // Nothing is held, so there is nothing to release.
  void Close() override {}
  // For a file that CreateWorkFile() made: its name and work name, and what is at
  // the name now.
  void SetPlace(const std::string& path, const std::string& work, bool there,
                const FileId& replaced) {
    path_ = path, work_ = work;
    replaces_file_ = there;
    replaced_ = replaced;
  }
  FileId Replaced() const override { return replaced_; }
  bool ReplacesFile() const override { return replaces_file_; }
  // With kFirst the bytes are flushed before the name changes, so no state in Remains() pairs the
  // new name with unflushed bytes. Clearing work_ keeps a later Discard() from removing the placed
  // name.
  void Place(texisting existing, tplaceflush flush) override {
    const bool keep_existing = existing == texisting::kKeep;
    if (flush == tplaceflush::kFirst) Flush();
    if (keep_existing && platform_.KindOf(path_) != FileSystem::Kind::kNone) {
      throw EFCreateError(platform_.FullPath(path_), "File exists");
    }
    if (nameless_) {
      // A file without a name is linked to the name: one change of the
      // folder, which a power loss before it leaves no trace of.
      platform_.LinkNameless(node_, path_);
      nameless_ = false;
    } else {
      platform_.Rename(work_, path_);
    }
    work_.clear();
  }
  // A nameless file has no name to take away. Remove() reports a failure by its result, which is
  // ignored here.
  void Discard() noexcept override {
    if (!work_.empty() && !nameless_) platform_.Remove(work_);
    work_.clear();
  }
  // Made without a name: it gets one only as it is placed.
  void SetNameless() { nameless_ = true; }

 private:
  CrashFileSystem& platform_;
  std::shared_ptr<CrashFileSystem::tnode> node_;
  bool writable_;
  uint64_t position_ = 0;
  std::string path_, work_;
  FileId replaced_;
  bool replaces_file_ = false;
  bool nameless_ = false;
};

}  // namespace

// Entries with one file number share a node, so they come back as hard links. Each folder gets its
// own node through a negative key, which differs for each folder because next_index_ grows with
// every node and cannot meet a positive file number. Everything starts durable.
CrashFileSystem::CrashFileSystem(const tdisk& disk, bool links) : links_(links) {
  auto root = std::make_shared<tnode>();
  root->folder = true;
  root->index = next_index_++;
  names_["/"] = root;
  std::map<int, tnodeptr> files;
  for (const auto& [path, entry] : disk) {
    tnodeptr& node = files[entry.folder ? -static_cast<int>(next_index_) : entry.file];
    if (!node) {
      node = std::make_shared<tnode>();
      node->folder = entry.folder;
      node->index = next_index_++;
      node->data = node->durable = entry.data;
    }
    names_[path] = node;
  }
  durable_ = names_;
}

// At the failing point an EFCreateError is raised as given and any other error as EWriteError.
// Once crashed, every later step raises tpowerloss.
void CrashFileSystem::Step(const Exception& error) {
  if (StepNoThrow()) return;
  if (crashed_) throw tpowerloss{};
  if (const auto* create = dynamic_cast<const EFCreateError*>(&error)) throw *create;
  throw EWriteError();
}

// The call numbered crash_at_ is itself cut off, so its change is never made. After the crash no
// further call is counted. fail_at_ may hold several points, for two failures in one run.
bool CrashFileSystem::StepNoThrow() noexcept {
  if (crashed_) return false;
  ++calls_;
  if (calls_ == crash_at_) crashed_ = true;
  return !crashed_ && fail_at_.count(calls_) == 0;
}

std::string CrashFileSystem::FullPath(const std::string& path) {
  return FoldedPosixPath(path, cwd_);
}

// "/w/out/" gives "/w/out", while "/" stays as it is.
std::string CrashFileSystem::Key(const std::string& path) const {
  std::string key = FoldedPosixPath(path, cwd_);
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// "/w/out/x" gives "/w/out", and "/w" gives "/".
std::string CrashFileSystem::FolderKey(const std::string& key) {
  const size_t last = key.rfind('/');
  return last == 0 ? "/" : key.substr(0, last);
}

CrashFileSystem::tnodeptr CrashFileSystem::Find(const std::string& key) const {
  const auto it = names_.find(key);
  return it == names_.end() ? nullptr : it->second;
}

// The old name goes only while it still names this node, so replaying a rename or removal never
// takes away a name that another node has since been given.
void CrashFileSystem::Apply(tnames& names, const tchange& change) {
  if (!change.to.empty()) names[change.to] = change.node;
  if (!change.from.empty()) {
    const auto it = names.find(change.from);
    if (it != names.end() && it->second == change.node) names.erase(it);
  }
}

// A change belongs to the folder of its new name, or of the old name for a removal. A rename is
// one change, so a power loss keeps both of its sides or neither.
void CrashFileSystem::Change(const std::string& to, const std::string& from, const tnodeptr& node) {
  const tchange change{FolderKey(to.empty() ? from : to), to, from, node};
  Apply(names_, change);
  pending_.push_back(change);
}

std::unique_ptr<InputFile> CrashFileSystem::OpenRead(const std::string& path) {
  const tnodeptr node = Find(Key(path));
  if (!node || node->folder) throw EFOpenError(FullPath(path), kMissing);
  return std::make_unique<CrashFile>(*this, node, false);
}

// Counted as one step that fails as a read-only drive. A stale work name is removed as a queued
// change and reported through removed_stale, which must then point to a bool.
std::unique_ptr<WorkFile> CrashFileSystem::CreateWorkFile(const std::string& path,
                                                          const std::string& work,
                                                          const std::vector<FileId>& inputs,
                                                          bool* removed_stale) {
  Step(EFCreateError(FullPath(path), kReadOnly));
  const std::string key = Key(path), work_key = Key(work);
  const auto id = [](const tnodeptr& node) { return FileId{1, node->index, 0}; };
  const tnodeptr there = Find(key);
  if (there && there->folder) throw EFCreateError(FullPath(path), "Is a directory");
  if (there && IsOneOf(id(there), inputs)) throw EFCreateError(FullPath(path), kInUse);
  const tnodeptr folder = Find(FolderKey(key));
  if (!folder || !folder->folder) throw EFCreateError(FullPath(path), kMissing);
  if (const tnodeptr stale = Find(work_key)) {
    if (stale->folder || IsOneOf(id(stale), inputs)) {
      throw EFCreateError(FullPath(path), kInUse);
    }
    Change("", work_key, stale);
    *removed_stale = true;
  }
  auto node = std::make_shared<tnode>();
  node->index = next_index_++;
  auto file = std::make_unique<CrashFile>(*this, node, true);
  // The id of the file that is at the name now, or an empty FileId where the name is free.
  file->SetPlace(path, work, there != nullptr, there ? id(there) : FileId{});
  // At a free name the file has no name until it is placed, as Linux makes
  // it; elsewhere it has its work name.
  if (there) {
    Change(work_key, "", node);
  } else {
    file->SetNameless();
  }
  return file;
}

// A second step, after the one in CreateWorkFile(). A file at the name is replaced; Place() has
// already refused one where it keeps what exists.
void CrashFileSystem::LinkNameless(const tnodeptr& node, const std::string& path) {
  Step(EFCreateError(FullPath(path), kReadOnly));
  const tnodeptr there = Find(Key(path));
  if (there && there->folder) throw EFCreateError(FullPath(path), "Is a directory");
  Change(Key(path), "", node);
}

// Neither counted nor changing anything.
bool CrashFileSystem::Identify(const std::string& path, FileId* id) {
  const tnodeptr node = Find(Key(path));
  if (!node) return false;
  *id = FileId{1, node->index, 0};
  return true;
}

// A file already at `to` is replaced. A missing source is reported under the target's name.
void CrashFileSystem::Rename(const std::string& from, const std::string& to) {
  Step(EFCreateError(FullPath(to), kReadOnly));
  const tnodeptr node = Find(Key(from));
  if (!node) throw EFCreateError(FullPath(to), kMissing);
  const tnodeptr there = Find(Key(to));
  if (there && there->folder) throw EFCreateError(FullPath(to), "Is a directory");
  Change(Key(to), Key(from), node);
}

// A missing name writes nothing, and succeeds unless the power is already lost. A failure or a
// crash returns false instead of raising. A folder is refused after its step is counted.
bool CrashFileSystem::Remove(const std::string& path) noexcept {
  const tnodeptr node = Find(Key(path));
  if (!node) return !crashed_;  // nothing to write
  if (!StepNoThrow()) return false;
  if (node->folder) return false;
  Change("", Key(path), node);
  return true;
}

// Only direct children, including names not yet durable: "/w" gives "out" but not "out/qvbgm.dat".
std::vector<std::string> CrashFileSystem::Names(const std::string& folder) {
  const std::string key = Key(folder);
  const std::string prefix = key == "/" ? key : key + "/";
  std::vector<std::string> names;
  for (const auto& [path, node] : names_) {
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
        path.find('/', prefix.size()) == std::string::npos) {
      names.push_back(path.substr(prefix.size()));
    }
  }
  return names;
}

FileSystem::Kind CrashFileSystem::KindOf(const std::string& path) {
  const tnodeptr node = Find(Key(path));
  return !node ? Kind::kNone : node->folder ? Kind::kOther : Kind::kFile;
}

// Named at once, unlike a work file at a free name. `like` is not used.
std::unique_ptr<OutputFile> CrashFileSystem::CreateNewFile(const std::string& path,
                                                           const std::string& /*like*/) {
  Step(EFCreateError(FullPath(path), kReadOnly));
  const std::string key = Key(path);
  if (Find(key)) throw EFCreateError(FullPath(path), "File exists");
  const tnodeptr folder = Find(FolderKey(key));
  if (!folder || !folder->folder) throw EFCreateError(FullPath(path), kMissing);
  auto node = std::make_shared<tnode>();
  node->index = next_index_++;
  Change(key, "", node);
  return std::make_unique<CrashFile>(*this, node, true);
}

// Without links it returns false without counting a step.
bool CrashFileSystem::Link(const std::string& from, const std::string& to) {
  if (!links_) return false;
  Step(EFCreateError(FullPath(to), kReadOnly));
  const tnodeptr node = Find(Key(from));
  if (!node) throw EFCreateError(FullPath(to), kMissing);
  if (Find(Key(to))) throw EFCreateError(FullPath(to), "File exists");
  Change(Key(to), "", node);
  return true;
}

// Only the changes of this folder persist, in the order they were made. Those of other folders
// stay pending in their own order.
void CrashFileSystem::SyncFolder(const std::string& folder) {
  Step(EWriteError());
  const std::string key = Key(folder);
  const tnodeptr node = Find(key);
  if (!node || !node->folder) throw EWriteError();
  std::vector<tchange> rest;
  for (const tchange& change : pending_) {
    if (change.folder == key) {
      Apply(durable_, change);
    } else {
      rest.push_back(change);
    }
  }
  pending_ = std::move(rest);
}

// Two steps, its own and SyncFolder()'s, so a point can fall after the data is durable and before
// the names are. A nameless file is not covered.
void CrashFileSystem::SyncFiles(const std::string& folder) {
  Step(EWriteError());
  const std::string key = Key(folder);
  const tnodeptr there = Find(key);
  if (!there || !there->folder) throw EWriteError();
  for (const auto& [path, node] : names_) {
    if (FolderKey(path) == key) node->durable = node->data;
  }
  SyncFolder(folder);
}

// Nothing here locks, so a hold is an empty object.
std::unique_ptr<FileSystem::FolderHold> CrashFileSystem::HoldFolder(const std::string&, tholder*) {
  return std::make_unique<FolderHold>();
}

std::unique_ptr<FileSystem::FolderHold> CrashFileSystem::ShareFolder(const std::string&, tholder*) {
  return std::make_unique<FolderHold>();
}

// Each prefix is tried in turn: "/w/out/x" gives "/w", "/w/out", "/w/out/x". An existing folder
// costs no step, and each folder made costs one. A failing step returns false with the read-only
// reason, and a crash raises tpowerloss.
bool CrashFileSystem::MakeDirs(const std::string& folder, std::string* why) {
  const std::string key = Key(folder);
  for (size_t end = key.find('/', 1);; end = key.find('/', end + 1)) {
    const std::string step = key.substr(0, end);
    const tnodeptr node = Find(step);
    if (node && !node->folder) {
      if (why) *why = "Not a directory";
      return false;
    }
    if (!node) {
      if (!StepNoThrow()) {
        if (crashed_) throw tpowerloss{};
        if (why) *why = kReadOnly;
        return false;
      }
      auto made = std::make_shared<tnode>();
      made->folder = true;
      made->index = next_index_++;
      Change(step, "", made);
    }
    if (end == std::string::npos) return true;
  }
}

// A folder sorts before its contents, so a name whose folder was dropped is found dropped in turn.
// File numbers count from 1 in order of first meeting, and two names of one node share one number.
// Only a file whose bytes differ from its durable bytes takes the variant; -1 keeps the current
// bytes.
tdisk CrashFileSystem::Disk(const tnames& names, int data_variant) const {
  tdisk disk;
  std::map<const tnode*, int> numbers;
  for (const auto& [path, node] : names) {
    if (path == "/") continue;
    const std::string folder = FolderKey(path);
    if (folder != "/" && (!disk.count(folder) || !disk[folder].folder)) continue;  // lost with it
    tdiskentry entry;
    entry.folder = node->folder;
    if (!node->folder) {
      entry.file = numbers.emplace(node.get(), static_cast<int>(numbers.size()) + 1).first->second;
      const bool dirty = node->data != node->durable;
      switch (dirty ? data_variant : -1) {
        case -1:
          entry.data = node->data;
          break;
        case 0:
          entry.data = node->durable;
          break;
        case 1:
          entry.data.clear();
          break;
        case 2:
          entry.data.assign(node->data.size(), '\0');
          break;
        default:
          entry.data = node->data.substr(0, node->data.size() / 2);
          break;
      }
    }
    disk[path] = entry;
  }
  return disk;
}

tdisk CrashFileSystem::Now() const { return Disk(names_, -1); }

// Empty where nothing has the name.
std::string CrashFileSystem::FlushedAt(const std::string& path) const {
  const tnodeptr node = Find(Key(path));
  return node ? node->durable : std::string();
}

// Ordered: each prefix of the pending changes, so with 2 changes {}, {0} and {0,1}. Weak: every
// subset, in every order up to 4 changes (next_permutation starts from the sorted subset), else as
// made and reversed. Each of these gets all four data variants. With 2 changes that gives {}, {0},
// {1}, {0,1} and {1,0}. States that come out alike are kept once.
std::vector<tdisk> CrashFileSystem::Remains(Model model) const {
  // The orders in which the changes since the last flushes may persist.
  std::vector<std::vector<size_t>> orders;
  const size_t n = pending_.size();
  if (model == Model::kOrdered) {
    for (size_t k = 0; k <= n; ++k) {
      orders.emplace_back();
      for (size_t i = 0; i < k; ++i) orders.back().push_back(i);
    }
  } else {
    // Every subset; in every order where there are few, else in the order
    // made and reversed.
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
      std::vector<size_t> subset;
      for (size_t i = 0; i < n; ++i) {
        if (mask & (1u << i)) subset.push_back(i);
      }
      if (n <= 4) {
        do {
          orders.push_back(subset);
        } while (std::next_permutation(subset.begin(), subset.end()));
      } else {
        orders.push_back(subset);
        orders.emplace_back(subset.rbegin(), subset.rend());
      }
    }
  }
  std::vector<tdisk> states;
  for (const std::vector<size_t>& order : orders) {
    tnames names = durable_;
    for (size_t i : order) Apply(names, pending_[i]);
    for (int variant = 0; variant < (model == Model::kOrdered ? 1 : 4); ++variant) {
      tdisk disk = Disk(names, variant);
      if (std::find(states.begin(), states.end(), disk) == states.end()) {
        states.push_back(std::move(disk));
      }
    }
  }
  return states;
}

}  // namespace orvelune
