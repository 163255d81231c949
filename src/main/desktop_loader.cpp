#include "desktop_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/io_error.h"

namespace kavro {

Result<DesktopEntry> load_desktop_module() {
  // The executable's own file, links resolved: a link to it placed elsewhere does not
  // make a module beside the link load.
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find the program's own file: " + os_error_text(error.value()));
  const std::filesystem::path folder = exe.parent_path();
  std::string failures;
  for (const std::filesystem::path& path :
       {folder / DESKTOP_MODULE_NAME, folder / KAVRO_DESKTOP_MODULE_FROM_BIN / DESKTOP_MODULE_NAME}) {
    if (::access(path.c_str(), F_OK) != 0) continue;
    void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) return fail(::dlerror());
    void* entry = ::dlsym(module, DESKTOP_ENTRY);
    if (entry == nullptr) return fail(::dlerror());
    return reinterpret_cast<DesktopEntry>(entry);
  }
  return fail(std::string("the desktop module ") + DESKTOP_MODULE_NAME + " is missing beside " +
              exe.string());
}

}  // namespace kavro
