#include "common/log/log.h"

#include <memory>

#include "common/log/color_console_encoder.h"
#include "platform/logging/config.h"

namespace common::log {

platform::logging::SugaredLogger* sugar = nullptr;

namespace {

// The development preset, drawn by the colour encoder.
platform::logging::Config loggerConfig() {
  platform::logging::Config config = platform::logging::NewDevelopmentConfig();
  config.encoding = "color_console";
  return config;
}

void buildSugar() {
  std::shared_ptr<platform::logging::Logger> logger;
  // Cannot fail: the encoder was registered just before.
  (void)loggerConfig().Build(&logger);
  // Never freed: the handle must outlive every other static object.
  if (logger != nullptr) sugar = new platform::logging::SugaredLogger(std::move(logger));
}

// The one start-up initialiser; the steps depend on each other in this order.
[[maybe_unused]] const bool started = [] {
  initColorMap();
  (void)registerColorConsoleEncoder();  // fails only for a name taken, and this runs once
  buildSugar();
  return true;
}();

}  // namespace

}  // namespace common::log
