// The page bundle from a made file set: hash over sorted keys, the policy
// widened to the relay host.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/base64.h"
#include "base/digest.h"
#include "relay/page_bundle.h"

namespace velmar::relay {
namespace {

using Json = nlohmann::json;

// Five fixed files and two fonts, which makes the seven entries checked below. The contents are
// short texts, so the expected Base64 and hash can be worked out in the test itself.
RelayPageFiles made_files() {
  std::vector<PhoneAppFont> fonts;
  for (const char* name : {"plus-jakarta-sans-latin-400-normal.woff2", "plus-jakarta-sans-latin-ext-800-normal.woff2"})
    fonts.push_back({name, std::string("font bytes of ") + name});
  return RelayPageFiles{relay_bundle_files("<html>page</html>", "{\"name\":\"x\"}", "<svg/>", "png180", "png512", fonts),
                        "default-src 'self'; connect-src 'self'; img-src 'self'"};
}

TEST(RelayPageBundle, HashRunsOverTheSortedKeysWhateverTheFileOrder) {
  RelayPageFiles files = made_files();
  const RelayPageBundle bundle = build_relay_page_bundle(files, "https://relay.example.test");
  ASSERT_EQ(bundle.files.size(), 7u);
  EXPECT_EQ(bundle.files["app.html"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(bundle.files["app.html"]["b64"], base64_encode("<html>page</html>"));
  EXPECT_EQ(bundle.files["font/plus-jakarta-sans-latin-400-normal.woff2"]["type"], "font/woff2");

  // Builds the hashed text a second time, independently: key, type and Base64 of each file on
  // lines of their own, files in key order, with no line break at the end.
  std::vector<RelayBundleFile> sorted = files.files;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  std::string text;
  for (const auto& file : sorted) {
    if (!text.empty()) text += "\n";
    text += file.key + "\n" + file.type + "\n" + base64_encode(file.bytes);
  }
  EXPECT_EQ(bundle.hash, sha256_hex(text));

  // The order of the list must not show in the hash or in the files object.
  std::reverse(files.files.begin(), files.files.end());
  const RelayPageBundle reordered = build_relay_page_bundle(files, "https://relay.example.test");
  EXPECT_EQ(reordered.hash, bundle.hash);
  EXPECT_EQ(reordered.files, bundle.files);
  // Changes a type and no bytes: the hash has to cover the types as well, or such a change would
  // go unnoticed.
  files.files[0].type = "text/plain";
  EXPECT_NE(build_relay_page_bundle(files, "https://relay.example.test").hash, bundle.hash);
}

TEST(RelayPageBundle, FramesAreCompactWithKeysInOrder) {
  const RelayPageBundle bundle = build_relay_page_bundle(made_files(), "https://relay.example.test");
  EXPECT_EQ(bundle_have_frame(bundle), "{\"hash\":\"" + bundle.hash + "\",\"t\":\"bundle-have\"}");
  const std::string frame = bundle_frame(bundle);
  EXPECT_TRUE(frame.starts_with("{\"csp\":"));
  Json parsed = Json::parse(frame);
  EXPECT_EQ(parsed["t"], "bundle");
  EXPECT_EQ(parsed["files"], bundle.files);
  // Parsing and writing again gives the same text only if the frame has no extra spaces and its
  // keys are already sorted.
  EXPECT_EQ(parsed.dump(), frame);
}

TEST(RelayPageBundle, PolicyNamesTheRelayHostForWebsockets) {
  const std::string csp = "connect-src 'self'; x; connect-src 'self'";
  // The port is kept and the path dropped, and both occurrences of the directive are widened, not
  // just the first.
  EXPECT_EQ(relay_page_csp(csp, "https://relay.example.test:8443/base/path"),
            "connect-src 'self' wss://relay.example.test:8443; x; connect-src 'self' wss://relay.example.test:8443");
  // The websocket scheme is wss even for an http address.
  EXPECT_EQ(relay_page_csp("connect-src 'self'", "http://127.0.0.1:9"), "connect-src 'self' wss://127.0.0.1:9");
  EXPECT_EQ(relay_page_csp("connect-src 'self'", "relay.example.test"), "connect-src 'self' wss://");
  // A policy without the exact directive text is returned unchanged.
  EXPECT_EQ(relay_page_csp("img-src 'self'", "https://a"), "img-src 'self'");
}

}  // namespace
}  // namespace velmar::relay
