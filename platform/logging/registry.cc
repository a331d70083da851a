#include "platform/logging/registry.h"

#include <map>
#include <mutex>

#include "platform/logging/console_encoder.h"

namespace platform::logging {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, EncoderFactory, std::less<>> factories;
};

// Built on first use, so that registering from any static initialiser works
// whatever order the initialisers run in.
Registry& TheRegistry() {
  static Registry* registry = [] {
    auto* r = new Registry;
    r->factories["console"] = [](EncoderConfig config, std::unique_ptr<Encoder>* out) {
      *out = NewConsoleEncoder(std::move(config));
      return Error();
    };
    return r;
  }();
  return *registry;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

Error RegisterEncoder(const std::string& name, EncoderFactory factory) {
  if (name.empty()) return Error("no encoder name specified");
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  if (r.factories.count(name) != 0) {
    return Error("encoder already registered for name " + Quoted(name));
  }
  r.factories[name] = std::move(factory);
  return Error();
}

Error NewEncoder(const std::string& name, EncoderConfig config, std::unique_ptr<Encoder>* out) {
  if (name.empty()) return Error("no encoder name specified");
  EncoderFactory factory;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    auto it = r.factories.find(name);
    if (it == r.factories.end()) return Error("no encoder registered for name " + Quoted(name));
    factory = it->second;
  }
  return factory(std::move(config), out);
}

}  // namespace platform::logging
