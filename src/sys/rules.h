// Rules of names that need no look at the disk, the same for the system's
// platform and for the stand-ins of the tests.
#ifndef ORVELUNE_SYS_RULES_H_
#define ORVELUNE_SYS_RULES_H_

#include <string>

namespace orvelune {

// `path` as a full POSIX path: taken from `working_folder` (a full path)
// where it is relative, "." and ".." folded by name as the shell does,
// without following links, and repeated "/" made one. A path that ends in
// "/", "." or ".." names a folder and keeps a "/" at its end; ".." at the
// root stays at the root.
std::string FoldedPosixPath(const std::string& path, const std::string& working_folder);

}  // namespace orvelune

#endif  // ORVELUNE_SYS_RULES_H_
