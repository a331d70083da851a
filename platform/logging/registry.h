#ifndef PLATFORM_LOGGING_REGISTRY_H_
#define PLATFORM_LOGGING_REGISTRY_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/logging/config.h"
#include "platform/logging/encoder.h"

namespace platform::logging {

// Makes an encoder from a configuration, which it receives by value.
using EncoderFactory = std::function<Error(EncoderConfig config, std::unique_ptr<Encoder>* out)>;

// Makes `factory` known under `name`, the value of a logger configuration's
// encoding. "console" is known from the start. Errors: an empty name, a name
// already taken. Meant for start-up, before any thread that logs exists.
Error RegisterEncoder(const std::string& name, EncoderFactory factory);

// The encoder registered under `name`, made from `config`.
Error NewEncoder(const std::string& name, EncoderConfig config, std::unique_ptr<Encoder>* out);

}  // namespace platform::logging

#endif  // PLATFORM_LOGGING_REGISTRY_H_
