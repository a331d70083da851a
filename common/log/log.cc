#include "common/log/log.h"

#include <memory>

#include "common/log/color_console_encoder.h"
#include "platform/logging/config.h"

namespace common::log {

platform::logging::SugaredLogger* sugar = nullptr;

namespace {

// The one start-up initialiser; the steps depend on each other in this
// order. Neither can fail: the name is new to the registry, and the encoder
// the development preset is switched to was registered just before.
[[maybe_unused]] const bool started = [] {
  initColorMap();
  (void)registerColorConsoleEncoder();
  platform::logging::Config config = platform::logging::NewDevelopmentConfig();
  config.encoding = "color_console";
  std::shared_ptr<platform::logging::Logger> logger;
  (void)config.Build(&logger);
  // Never freed: the handle must outlive every other static object.
  if (logger != nullptr) sugar = new platform::logging::SugaredLogger(std::move(logger));
  return true;
}();

}  // namespace

}  // namespace common::log
