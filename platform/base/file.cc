#include "platform/base/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/base/fd.h"
#include "platform/base/file_reader.h"

namespace platform {

Error ReadFile(const std::string& path, std::string* contents) {
  contents->clear();
  FileReader reader;
  if (Error err = reader.Open(path); !err.ok()) return err;
  // Read straight into the result, growing it geometrically; the size from
  // fstat is only a first guess (files may grow, /proc files report 0).
  // Running out of memory is an error like any other, not an abort.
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

Error WriteFile(const std::string& path, std::string_view data, mode_t perm) {
  if (HasZeroByte(path)) return ErrnoError("open", path, EINVAL);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, perm));
  if (!fd.valid()) return ErrnoError("open", path, errno);
  int write_err = WriteAll(fd.get(), data);
  int close_err = fd.Close();
  // The write's failure is the one worth reporting when both fail.
  if (write_err != 0) return ErrnoError("write", path, write_err);
  if (close_err != 0) return ErrnoError("close", path, close_err);
  return Error();
}

}  // namespace platform
