#include "common/log/color_console_encoder.h"

#include <utility>

#include "platform/logging/console_encoder.h"

namespace common::log {

namespace {

using platform::logging::Level;

constexpr std::string_view kReset = "\x1b[0m";
constexpr size_t kLineReserve = 1024;

}  // namespace

constinit ColorMap colorMap;

void ColorMap::Set(Level level, std::string_view prefix) {
  if (int i = platform::logging::LevelIndex(level); i >= 0) prefixes_[i] = prefix;
}

std::string_view ColorMap::Get(Level level) const {
  int i = platform::logging::LevelIndex(level);
  return i < 0 ? std::string_view() : prefixes_[i];
}

platform::Error colorConsoleEncoder::EncodeEntry(
    const platform::logging::Entry& ent, const std::vector<platform::logging::Field>& fields,
    std::string* line) {
  std::string plain;
  if (platform::Error err = Encoder->EncodeEntry(ent, fields, &plain); !err.ok()) return err;
  // The reset follows the line feed and goes out in the same write as the
  // line, so a colour never leaks into the next writer's output.
  std::string out;
  out.reserve(kLineReserve);
  out.append(colorMap.Get(ent.level));
  out.append(plain);
  out.append(kReset);
  *line = std::move(out);
  return platform::Error();
}

std::unique_ptr<colorConsoleEncoder> NewColorConsoleEncoder(platform::logging::EncoderConfig cfg) {
  auto enc = std::make_unique<colorConsoleEncoder>();
  enc->Encoder = platform::logging::NewConsoleEncoder(std::move(cfg));
  return enc;
}

void initColorMap() {
  colorMap.Set(Level::kError, "\x1b[31m");
  colorMap.Set(Level::kDebug, "\x1b[32m");
  colorMap.Set(Level::kWarn, "\x1b[33m");
}

platform::Error registerColorConsoleEncoder() {
  return platform::logging::RegisterEncoder("color_console",
                                            [](platform::logging::EncoderConfig config,
                                               std::unique_ptr<platform::logging::Encoder>* out) {
                                              config.encode_level = nullptr;
                                              config.encode_caller = nullptr;
                                              *out = NewColorConsoleEncoder(std::move(config));
                                              return platform::Error();
                                            });
}

}  // namespace common::log
