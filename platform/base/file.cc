#include "platform/base/file.h"

#include <errno.h>

#include <new>

#include "platform/base/file_reader.h"

namespace platform {

Error ReadFile(const std::string& path, std::string* contents) {
  contents->clear();
  FileReader reader;
  if (Error err = reader.Open(path); !err.ok()) return err;
  // Read straight into the result, growing it geometrically; the size from
  // fstat is only a first guess (files may grow, /proc files report 0).
  // Running out of memory is an error like any other, not an abort: the
  // parameter file is the one input whose size the runner does not bound.
  try {
    contents->resize(reader.size_hint() > 0 ? static_cast<size_t>(reader.size_hint()) + 1 : 4096);
    size_t used = 0;
    for (;;) {
      if (used == contents->size()) contents->resize(contents->size() * 2);
      size_t got = 0;
      if (Error err = reader.Read(contents->data() + used, contents->size() - used, &got);
          !err.ok()) {
        contents->clear();
        return err;
      }
      if (got == 0) break;
      used += got;
    }
    contents->resize(used);
  } catch (const std::bad_alloc&) {
    std::string().swap(*contents);
    return ErrnoError("read", path, ENOMEM);
  }
  return Error();
}

}  // namespace platform
