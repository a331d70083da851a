#include "platform/logging/console_encoder.h"

#include <utility>

namespace platform::logging {

namespace {

void AppendElement(std::string* line, const std::string& separator, const std::string& element) {
  if (element.empty()) return;
  if (!line->empty()) line->append(separator);
  line->append(element);
}

}  // namespace

ConsoleEncoder::ConsoleEncoder(EncoderConfig config)
    : config_(std::move(config)), context_(config_.encode_time, config_.encode_duration) {
  // push_back, not = "\t": GCC 12 misreads assigning a literal to an empty
  // string as an overlapping copy (-Wrestrict).
  if (config_.console_separator.empty()) config_.console_separator.push_back('\t');
}

std::unique_ptr<ConsoleEncoder> NewConsoleEncoder(EncoderConfig config) {
  return std::make_unique<ConsoleEncoder>(std::move(config));
}

std::unique_ptr<Encoder> ConsoleEncoder::Clone() const {
  return std::make_unique<ConsoleEncoder>(*this);
}

Error ConsoleEncoder::EncodeEntry(const Entry& entry, const std::vector<Field>& fields,
                                  std::string* line) {
  const EncoderConfig& c = config_;
  const std::string& sep = c.console_separator;
  std::string out;
  if (!c.time_key.empty() && c.encode_time) AppendElement(&out, sep, c.encode_time(entry.time));
  if (!c.level_key.empty() && c.encode_level) {
    AppendElement(&out, sep, c.encode_level(entry.level));
  }
  if (!entry.logger_name.empty() && !c.name_key.empty()) {
    AppendElement(&out, sep, c.encode_name ? c.encode_name(entry.logger_name) : entry.logger_name);
  }
  if (entry.caller.defined) {
    if (!c.caller_key.empty() && c.encode_caller) {
      AppendElement(&out, sep, c.encode_caller(entry.caller));
    }
    if (!c.function_key.empty()) AppendElement(&out, sep, entry.caller.function);
  }
  // The message goes in unchanged, even when empty: a line with an empty
  // message still has its separator after the time.
  if (!c.message_key.empty()) {
    if (!out.empty()) out.append(sep);
    out.append(entry.message);
  }
  if (!context_.empty() || !fields.empty()) {
    JsonObjectEncoder all = context_;
    for (const Field& f : fields) f.AddTo(all);
    if (!out.empty()) out.append(sep);
    out.append(all.Object());
  }
  if (!entry.stack.empty() && !c.stacktrace_key.empty()) {
    out.push_back('\n');
    out.append(entry.stack);
  }
  if (!c.skip_line_ending) out.append(c.line_ending.empty() ? "\n" : c.line_ending);
  *line = std::move(out);
  return Error();
}

}  // namespace platform::logging
