#include "platform/logging/config.h"

#include "platform/logging/registry.h"

namespace platform::logging {

Error Config::Build(std::shared_ptr<Logger>* logger) const {
  std::unique_ptr<Encoder> encoder;
  if (Error err = NewEncoder(encoding, encoder_config, &encoder); !err.ok()) return err;
  for (const Field& f : initial_fields) f.AddTo(*encoder);
  std::shared_ptr<Output> output, error_output;
  if (Error err = OpenOutput(output_paths, &output); !err.ok()) return err;
  if (Error err = OpenOutput(error_output_paths, &error_output); !err.ok()) return err;

  LoggerOptions options;
  options.min_level = min_level;
  options.development = development;
  options.add_caller = !disable_caller;
  if (!disable_stacktrace) options.stack_level = development ? Level::kWarn : Level::kError;
  *logger = std::make_shared<Logger>(std::move(encoder), std::move(output), std::move(error_output),
                                     options);
  return Error();
}

Config NewDevelopmentConfig() {
  Config c;
  c.min_level = Level::kDebug;
  c.development = true;
  c.encoding = "console";
  c.encoder_config = NewDevelopmentEncoderConfig();
  c.output_paths = {"stderr"};
  c.error_output_paths = {"stderr"};
  return c;
}

}  // namespace platform::logging
