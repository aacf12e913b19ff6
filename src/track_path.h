// The rules of a track's name and path, shared by the split and the packer:
// where a record's file lies, and which names cannot be a wave file of the
// archive's folder.
#ifndef ORVELUNE_TRACK_PATH_H_
#define ORVELUNE_TRACK_PATH_H_

#include <string>
#include <vector>

#include "fat.h"
#include "options.h"
#include "sys/platform.h"

namespace orvelune {

// "/music/qvbgm_95.fmt" -> "/music/": the folder part of a full path, with
// its delimiter.
std::string FolderOf(const Platform& platform, const std::string& full_path);

// `path` with the system's delimiter at its end, unless it has one.
std::string WithDelimiter(const Platform& platform, const std::string& path);

// Why the track name `name` cannot name a file inside `folder` (a full path
// with its delimiter at the end), whose full path is `full_path`: a name
// holding a control character (no file name: more likely the bytes of
// another file given as the format file), a name that the system takes for
// a device, a drive or a stream, or one that leads out of the folder (a ".."
// step). "" for a good name.
std::string TrackNameProblem(const Platform& platform, const std::string& folder,
                             const std::string& full_path, const std::string& name);

// Whether the track name `name` holds a control character: no file name
// does, and a table whose record holds one is more likely another file.
bool HoldsControl(const std::string& name);

// -O, --name-encoding=CHARSET, which both programs take: the character set
// of the records' names (their bytes are the archive's).
enum { kNameEncoding = 0x200 };
std::vector<toption> NameEncodingOptions();
// Its lines in --help, the second indented by `indent` as the program's
// other lines that go on.
std::vector<std::string> NameEncodingHelp(size_t indent);
// Checks the value of -O; "" or why it is a wrong command line.
std::string ReadNameEncoding(const Platform& platform, const std::string& charset);

// A record's wave file in a folder.
struct ttrackfile {
  std::string name;       // the record's name, as the platform's text
  std::string path;       // the folder as it was given, and the name
  std::string full_path;  // as the system reads `path`
  std::string problem;    // TrackNameProblem(): "" for a good name
};

// The folder of the wave files of a run: each record's file in it.
class ttrackfolder {
 public:
  // `folder`: as the user gave it, with its delimiter, or "" for the
  // working folder. `charset`: the names' character set (-O), or "" for
  // the system's own reading (the ANSI code page on Windows, the bytes as
  // they are elsewhere).
  ttrackfolder(Platform& platform, const std::string& folder, const std::string& charset = "");
  // The folder's full path, with its delimiter.
  const std::string& Full() const { return full_; }
  // The wave file of `record`, whose name is bytes of the archive.
  ttrackfile File(const tbgmrec& record) const;
  // Its name alone, as File() reads it: no look at the path.
  std::string Name(const tbgmrec& record) const;

 private:
  // The name `bytes` in the platform's form for text: in `charset_`, or as
  // the system reads it where that is none or cannot read it (`*unread`,
  // with the place of the first byte it could not read in `*bad`).
  std::string ReadName(const std::string& bytes, bool* unread, size_t* bad) const;
  // Why the name `bytes`, read as `name` in the system's way, is likely
  // another code page's, where that is in the way: "" or the reason.
  std::string ForeignNameProblem(const std::string& bytes, const std::string& name,
                                 const std::string& full_path) const;

  Platform& platform_;
  std::string folder_;
  std::string full_;
  std::string charset_;
};

// The name under which the split writes the file of the track at `path`
// until it is whole: `path` and ".orvelune-partial". A record's name is
// shorter than that suffix with a name before it, so no track's name is ever
// a work name (track_path.cc holds the record format to it).
std::string WorkName(const std::string& path);

// `text` as the console may show it: each control character (bytes 1 to
// 31, and 127), which a terminal could take for a command, shown as "?".
std::string Printable(std::string text);

}  // namespace orvelune

#endif  // ORVELUNE_TRACK_PATH_H_
