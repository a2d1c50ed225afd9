// Chat exports from outside: the input read as a JSON export (envelope and
// normaliser, for a chat service and for Velmar's own export), as an export
// ZIP, as a ZIP of agent-program session logs and as a Gemini activity list.
#include "fuzz_input.h"
#include "import/export_envelope.h"
#include "import/export_inspection.h"
#include "import/gemini_import.h"

namespace {

class Bytes final : public velmar::imports::ByteSource {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  velmar::Result<std::size_t> read(char* into, std::size_t size) override {
    const std::size_t n = std::min(size, data_.size());
    std::copy_n(data_.data(), n, into);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

std::optional<std::string> normalise(nlohmann::json record) {
  (void)velmar::imports::normalize_export_conversation("openai", "acc", record);
  (void)velmar::imports::normalize_export_conversation("velmar", "acc", std::move(record));
  return std::nullopt;
}

}  // namespace

void velmar::fuzz::fuzz_one(std::string_view data) {
  Bytes source(data);
  (void)imports::read_import_json(source, normalise);
  const InputFile zip(data, "zip");
  (void)imports::inspect_session_export(zip.path(), "openai", normalise, {});
  (void)imports::inspect_session_export(zip.path(), "gemini", normalise, {});
  // As a session archive, with its first few entry names ticked.
  std::vector<std::string> ticked;
  if (auto reader = imports::ZipReader::open(zip.path()))
    while (ticked.size() < 3) {
      auto entry = reader->next();
      if (!entry || !*entry) break;
      ticked.push_back((*entry)->name);
    }
  for (const char* provider : {"codex", "claude-code"})
    (void)imports::inspect_session_export(zip.path(), provider, normalise, {}, ticked);
  const InputFile activity(data, "json");
  (void)imports::inspect_session_export(activity.path(), "gemini", normalise, {});
}
