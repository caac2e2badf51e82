/*
 * Wraps the dynamic loader: open() yields an owning handle, the bind() template reaches symbols
 * through lookup(), and missing() words its failure. The handle is closed by the destructor or
 * when another is moved in.
 */
#include "core/support/shared_library.h"

#include <dlfcn.h>

namespace hollin {
namespace {

std::string loader_reason() {
  // dlerror() clears the message as it returns it, so it is called once and the result kept.
  const char* reason = dlerror();
  return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
  // RTLD_NODELETE: a library's own threads and exit handlers (libcurl's
  // resolver, libcups' per-thread data) may outlive our handle.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    return std::unexpected("Cannot load " + std::string(soname) + ": " + loader_reason());
  }
  return SharedLibrary(handle, soname);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    // Leaves the source with a null handle, so its destructor closes nothing.
    handle_ = std::exchange(other.handle_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  // With RTLD_NODELETE the library stays mapped after this, so functions already bound remain
  // callable.
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::lookup(const char* symbol) const {
  dlerror();
  return dlsym(handle_, symbol);
}

std::string SharedLibrary::missing(const char* symbol) const {
  return "Cannot load " + name_ + ": it has no " + symbol;
}

}  // namespace hollin
