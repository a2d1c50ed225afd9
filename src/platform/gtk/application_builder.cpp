// The toolkit-free half of the application object: semantic versions and the
// builder's registrations. Its build step opens the display and lives in the
// window module (window/application.cpp).
#include "platform/gtk/application.h"

#include <cctype>

namespace velmar::gtk {

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::size_t pos = 0;
  auto number = [&](std::uint64_t& out) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (out > (UINT64_MAX - 9) / 10) return false;
      out = out * 10 + static_cast<std::uint64_t>(text[pos] - '0');
      ++pos;
    }
    // No empty part and no leading zero.
    return pos > start && !(pos - start > 1 && text[start] == '0');
  };
  auto identifiers = [&](std::string& out) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != '+') {
      const char c = text[pos];
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
      ++pos;
    }
    out.assign(text.substr(start, pos - start));
    return !out.empty() && out.front() != '.' && out.back() != '.' && out.find("..") == std::string::npos;
  };
  if (!number(v.major) || pos >= text.size() || text[pos++] != '.') return std::nullopt;
  if (!number(v.minor) || pos >= text.size() || text[pos++] != '.') return std::nullopt;
  if (!number(v.patch)) return std::nullopt;
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    if (!identifiers(v.pre_release)) return std::nullopt;
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    if (!identifiers(v.build)) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return v;
}

ApplicationBuilder::ApplicationBuilder() : state_(std::make_shared<ManagedState>()) {}
ApplicationBuilder::~ApplicationBuilder() = default;
ApplicationBuilder::ApplicationBuilder(ApplicationBuilder&&) noexcept = default;
ApplicationBuilder& ApplicationBuilder::operator=(ApplicationBuilder&&) noexcept = default;

ApplicationBuilder::Parts ApplicationBuilder::take() && {
  return Parts{std::move(state_), std::move(plugins_), std::move(setup_), std::move(handler_), options_};
}

ApplicationBuilder& ApplicationBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  registrations_.push_back("plugin:" + plugin->name());
  plugins_.push_back(std::move(plugin));
  return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupStep step) {
  setup_ = std::move(step);
  registrations_.push_back("setup");
  return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  registrations_.push_back("handler");
  return *this;
}

ApplicationBuilder& ApplicationBuilder::options(RuntimeOptions options) {
  options_ = options;
  return *this;
}

}  // namespace velmar::gtk
