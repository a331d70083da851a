#include <gtest/gtest.h>

#include "platform/logging/config.h"

namespace platform::logging {
namespace {

// Records the configuration it was given, to show it arrives by value.
Error RecordingFactory(EncoderConfig config, std::unique_ptr<Encoder>* out) {
  config.message_key = "changed";
  *out = nullptr;
  return Error("made by " + config.time_key);
}

TEST(RegistryTest, RegisterLookUpAndRefuse) {
  ASSERT_TRUE(RegisterEncoder("registry_test", RecordingFactory).ok());
  EncoderConfig config;
  config.time_key = "T";
  std::unique_ptr<Encoder> enc;
  EXPECT_EQ(NewEncoder("registry_test", config, &enc).text(), "made by T");
  EXPECT_EQ(config.message_key, "");

  EXPECT_EQ(RegisterEncoder("registry_test", RecordingFactory).text(),
            "encoder already registered for name \"registry_test\"");
  EXPECT_EQ(NewEncoder("nope", {}, &enc).text(), "no encoder registered for name \"nope\"");
}

}  // namespace
}  // namespace platform::logging
