#include "platform/logging/registry.h"

#include <map>

#include "platform/logging/console_encoder.h"

namespace platform::logging {

namespace {

using Registry = std::map<std::string, EncoderFactory, std::less<>>;

// Built on first use, so that registering from any static initialiser works
// whatever order the initialisers run in.
Registry& TheRegistry() {
  static Registry* registry =
      new Registry{{"console", [](EncoderConfig config, std::unique_ptr<Encoder>* out) {
                      *out = NewConsoleEncoder(std::move(config));
                      return Error();
                    }}};
  return *registry;
}

}  // namespace

Error RegisterEncoder(const std::string& name, EncoderFactory factory) {
  if (name.empty()) return Error("no encoder name specified");
  if (!TheRegistry().emplace(name, std::move(factory)).second) {
    return Error("encoder already registered for name \"" + name + "\"");
  }
  return Error();
}

Error NewEncoder(const std::string& name, EncoderConfig config, std::unique_ptr<Encoder>* out) {
  if (name.empty()) return Error("no encoder name specified");
  auto it = TheRegistry().find(name);
  if (it == TheRegistry().end()) return Error("no encoder registered for name \"" + name + "\"");
  return it->second(std::move(config), out);
}

}  // namespace platform::logging
