// Starting a downloaded installer on Linux and other POSIX desktops.
#include <sys/stat.h>

#include "base/process.h"
#include "commands/update.h"

namespace kavro {

Status<> start_installer(const std::filesystem::path& path, InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Exe:
    case InstallerKind::Msi:
      // The Windows way through the command interpreter; where there is no `cmd` this
      // fails honestly with its I/O error text.
      return start_detached("cmd", {"/C", "start", "", path.native(), "/S", "/UPDATE", "/R"},
                            ChildOutput::Discard);
    case InstallerKind::AppImage: {
      // A download is written without execute permission; the owner needs it to run it.
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0) ::chmod(path.c_str(), (info.st_mode & 07777) | S_IXUSR);
      return start_detached(path.native(), {}, ChildOutput::Discard);
    }
    case InstallerKind::Deb: return start_detached("xdg-open", {path.native()}, ChildOutput::Discard);
  }
  return fail("unknown installer kind");
}

}  // namespace kavro
