/*
 * Wraps dlopen, dlsym and dlclose, turning failures into error text.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace tessaran::shared_library {

Outcome<Handle> open(const std::string& path_or_name) {
  // Clears any older error, so the text read below belongs to this call.
  dlerror();
  // RTLD_NOW resolves functions at once, so a missing one fails here and not at its first call.
  if (void* handle = dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  const char* e = dlerror();
  return Outcome<Handle>::failure(e ? std::string(e) : std::string("dlopen failed, but system did not report the error"));
}

Outcome<void*> symbol(Handle library, const char* name) {
  dlerror();
  // A symbol whose address is null counts as a failure.
  if (void* sym = dlsym(library, name)) return sym;
  const char* e = dlerror();
  return Outcome<void*>::failure(e ? std::string(e) : std::string("dlsym failed, but system did not report the error"));
}

void close(Handle library) {
  if (library) dlclose(library);
}

}  // namespace tessaran::shared_library
