#include "platform/json/json.h"

#include <errno.h>

#include <new>

#include "platform/json/reader.h"

namespace platform::json {

Error Unmarshal(std::string_view data, const RecordType& type, void* record) {
  try {
    return internal::Read(data, &type, record);
  } catch (const std::bad_alloc&) {
    return Error(ErrnoText(ENOMEM));
  }
}

}  // namespace platform::json
