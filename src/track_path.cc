#include "track_path.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "code_pages.h"
#include "sys/win32_paths.h"

namespace orvelune {
namespace {

// Why a track whose name has a ".." step is refused.
const char kClimbsOut[] =
    "The name has a \"..\" folder step; wave files are written inside the format file's "
    "folder only";

// True when the track's file would not lie inside the output folder: a
// folder step of the name is "..", or the system's own reading of the name
// (which may fold other steps away, such as "..." on Windows) leads outside.
bool LeavesFolder(const Platform& platform, const std::string& folder, const std::string& full_path,
                  const std::string& name) {
  std::vector<size_t> ends = platform.rules.Delimiters(name);
  ends.push_back(name.size());
  size_t start = 0;
  for (const size_t end : ends) {
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return full_path.compare(0, folder.size(), folder) != 0;
}

bool IsControl(char c) { return (c > 0 && c < 32) || c == 127; }

}  // namespace

bool HoldsControl(const std::string& name) {
  return std::any_of(name.begin(), name.end(), IsControl);
}

std::vector<toption> NameEncodingOptions() {
  return {{kNameEncoding, 'O', "name-encoding", true, "charset"}};
}
std::vector<std::string> NameEncodingHelp(size_t indent) {
  return {"  -O, --name-encoding=CHARSET  read the names in the format file as CHARSET",
          std::string(indent, ' ') + "(CP932 for Japanese, CP1252, ISO-8859-1, UTF-8, ...)"};
}

std::string ReadNameEncoding(const Platform& platform, const std::string& charset) {
  if (!charset.empty() && platform.rules.KnowsCharset(charset)) return "";
  return "invalid argument '" + charset +
         "' for '--name-encoding': not a character set "
         "that this system converts";
}

ttrackfolder::ttrackfolder(Platform& platform, const std::string& folder,
                           const std::string& charset)
    : platform_(platform),
      folder_(folder),
      full_(platform.files.FullPath(folder)),
      charset_(charset) {}

std::string ttrackfolder::ReadName(const std::string& bytes, bool* unread, size_t* bad) const {
  *bad = 0;
  std::string name = charset_.empty() ? platform_.rules.FromCodePage(bytes)
                                      : platform_.rules.FromCharset(bytes, charset_, bad);
  // A name that the character set cannot read is shown as the system reads it.
  *unread = name.empty() && !bytes.empty();
  return *unread ? platform_.rules.FromCodePage(bytes) : name;
}

std::string ttrackfolder::Name(const tbgmrec& record) const {
  bool unread = false;
  size_t bad = 0;
  return ReadName(record.Name(), &unread, &bad);
}

ttrackfile ttrackfolder::File(const tbgmrec& record) const {
  ttrackfile file;
  const std::string& bytes = record.Name();
  bool unread = false;
  size_t bad = 0;
  file.name = ReadName(bytes, &unread, &bad);
  file.path = folder_ + file.name;
  file.full_path = platform_.files.FullPath(file.path);
  if (unread && bad >= bytes.size()) {
    file.problem = "The name reads as " + charset_ +
                   ", but the locale's character set cannot hold it: split in a locale of "
                   "UTF-8 (LC_ALL=C.UTF-8, say)";
  } else if (unread) {
    char byte[8];
    const auto lead = static_cast<unsigned char>(bytes[bad]);
    std::snprintf(byte, sizeof byte, "0x%02X", lead);
    const bool cut = bad + 1 == bytes.size() && CodePageLeadByte(Win32CodePageOf(charset_), lead);
    file.problem = "The name cannot be read as " + charset_ + ": its byte " +
                   std::to_string(bad + 1) + " (" + byte + ") " +
                   (cut ? "begins a character of two bytes, which the record cuts off"
                        : "begins no character of it") +
                   "; name another CHARSET with -O, or leave -O out";
  } else {
    file.problem = TrackNameProblem(platform_, full_, file.full_path, file.name);
    // Windows reads a device's name in any folder as the device ("\\.\CON"):
    // the refusal shows where the file would have been.
    if (!file.problem.empty() && file.full_path.compare(0, 4, "\\\\.\\") == 0) {
      std::string shown = file.name;
      for (const size_t at : platform_.rules.Delimiters(shown))
        shown[at] = platform_.rules.Delimiter();
      file.full_path = WithDelimiter(platform_, full_) + shown;
    }
  }
  if (file.problem.empty() && charset_.empty()) {
    file.problem = ForeignNameProblem(bytes, file.name, file.full_path);
  }
  return file;
}

// Japanese archives name their tracks in code page 932, whose second byte
// of a character may be 0x5C, a backslash in any other code page: read in
// the system's, such a name leads into a folder, and the split fails on it
// where that folder is not there. Where the name read as code page 932 is
// one name, the next step is -O CP932.
std::string ttrackfolder::ForeignNameProblem(const std::string& bytes, const std::string& name,
                                             const std::string& full_path) const {
  const bool foreign = std::any_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x81; });
  if (!foreign || bytes.find('\\') == std::string::npos) return "";
  if (platform_.files.KindOf(FolderOf(platform_, full_path)) != FileSystem::Kind::kNone) return "";
  size_t bad = 0;
  const std::string as_932 = platform_.rules.FromCharset(bytes, "CP932", &bad);
  if (as_932.empty() ||
      platform_.rules.Delimiters(as_932).size() >= platform_.rules.Delimiters(name).size()) {
    return "";
  }
  return "In the system's code page the name holds a \"\\\" that would lead into a folder; read "
         "as code page 932 it is \"" +
         Printable(as_932) + "\": split with -O CP932";
}

std::string FolderOf(const Platform& platform, const std::string& full_path) {
  const std::vector<size_t> delimiters = platform.rules.Delimiters(full_path);
  return delimiters.empty() ? "" : full_path.substr(0, delimiters.back() + 1);
}

std::string WithDelimiter(const Platform& platform, const std::string& path) {
  const std::vector<size_t> delimiters = platform.rules.Delimiters(path);
  if (!delimiters.empty() && delimiters.back() == path.size() - 1) return path;
  return path + platform.rules.Delimiter();
}

std::string TrackNameProblem(const Platform& platform, const std::string& folder,
                             const std::string& full_path, const std::string& name) {
  for (const char c : name) {
    if (IsControl(c)) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(c));
      return std::string("The name holds a control character (byte ") + byte +
             "), which no file name should hold; is the format file really one?";
    }
  }
  // A device name leads out of the folder too; it gets its own reason.
  std::string problem = platform.rules.NameProblem(name);
  if (problem.empty() && LeavesFolder(platform, folder, full_path, name)) problem = kClimbsOut;
  return problem;
}

namespace {
constexpr char kWorkSuffix[] = ".orvelune-partial";
// A work name is a name and the suffix: longer than any record's name.
static_assert(kRecordFormat.name_size < sizeof kWorkSuffix - 1, "a track could take a work name");
}  // namespace

std::string WorkName(const std::string& path) { return path + kWorkSuffix; }

std::string Printable(std::string text) {
  for (char& c : text) {
    if (IsControl(c)) c = '?';
  }
  return text;
}

}  // namespace orvelune
