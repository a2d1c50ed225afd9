#pragma once
// A tiny whisper model in whisper.cpp's own file format, for the tests and
// the speed benchmark: no real model can be fetched on a test machine. One
// encoder and one decoder layer of width 8 with zero weights, so what it
// "recognises" is checked for shape, not for words.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmar::speech::testing {

class ModelWriter {
 public:
  explicit ModelWriter(const std::filesystem::path& path) : out_(path, std::ios::binary) {}
  void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }
  void zeros(size_t floats, size_t width = 4) {
    std::string z(floats * width, '\0');  // 0.0 in 32 and in 16 bits
    bytes(z);
  }
  // Matrices are 16-bit in a model of that type; vectors stay 32-bit.
  void tensor(const std::string& name, std::vector<int32_t> dims, bool half = false) {
    i32(static_cast<int32_t>(dims.size()));
    i32(static_cast<int32_t>(name.size()));
    i32(half ? 1 : 0);
    size_t count = 1;
    for (int32_t d : dims) {
      i32(d);
      count *= static_cast<size_t>(d);
    }
    bytes(name);
    zeros(count, half ? 2 : 4);
  }

 private:
  std::ofstream out_;
};

// The multilingual vocabulary's size, 16-bit matrices.
inline void write_tiny_model(const std::filesystem::path& path) {
  constexpr int32_t vocab = 51865, audio_ctx = 1500, s = 8, text_ctx = 32, mels = 80;
  ModelWriter w(path);
  w.i32(0x67676d6c);  // the ggml magic
  for (int32_t v : {vocab, audio_ctx, s, 1, 1, text_ctx, s, 1, 1, mels, 1}) w.i32(v);  // 16-bit weights
  w.i32(mels);
  w.i32(201);
  w.zeros(static_cast<size_t>(mels) * 201);
  w.i32(50257);
  for (int i = 0; i < 50257; ++i) {
    // The blank, which recognition suppresses at the start, is where the
    // real vocabulary has it.
    std::string token = i == 220 ? std::string(" ") : " w" + std::to_string(i);
    w.i32(static_cast<int32_t>(token.size()));
    w.bytes(token);
  }
  w.tensor("encoder.positional_embedding", {s, audio_ctx});
  w.tensor("encoder.conv1.weight", {3, mels, s}, true);
  w.tensor("encoder.conv1.bias", {1, s});
  w.tensor("encoder.conv2.weight", {3, s, s}, true);
  w.tensor("encoder.conv2.bias", {1, s});
  w.tensor("encoder.ln_post.weight", {s});
  w.tensor("encoder.ln_post.bias", {s});
  auto block = [&](const std::string& p, bool cross) {
    w.tensor(p + "mlp_ln.weight", {s});
    w.tensor(p + "mlp_ln.bias", {s});
    w.tensor(p + "mlp.0.weight", {s, 4 * s}, true);
    w.tensor(p + "mlp.0.bias", {4 * s});
    w.tensor(p + "mlp.2.weight", {4 * s, s}, true);
    w.tensor(p + "mlp.2.bias", {s});
    for (std::string a : cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
      w.tensor(p + a + "_ln.weight", {s});
      w.tensor(p + a + "_ln.bias", {s});
      w.tensor(p + a + ".query.weight", {s, s}, true);
      w.tensor(p + a + ".query.bias", {s});
      w.tensor(p + a + ".key.weight", {s, s}, true);
      w.tensor(p + a + ".value.weight", {s, s}, true);
      w.tensor(p + a + ".value.bias", {s});
      w.tensor(p + a + ".out.weight", {s, s}, true);
      w.tensor(p + a + ".out.bias", {s});
    }
  };
  block("encoder.blocks.0.", false);
  w.tensor("decoder.positional_embedding", {s, text_ctx});
  w.tensor("decoder.token_embedding.weight", {s, vocab}, true);
  w.tensor("decoder.ln.weight", {s});
  w.tensor("decoder.ln.bias", {s});
  block("decoder.blocks.0.", true);
}

}  // namespace velmar::speech::testing
