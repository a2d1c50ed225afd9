#include <openssl/evp.h>

#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string id_hash(std::string_view id) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(id.data(), id.size(), digest, &length, EVP_sha256(), nullptr);
  char hex[13];
  for (int i = 0; i < 6; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

TEST(MakeWorkSlug, NamesBecomeFolderNames) {
  struct Case {
    std::string name;
    std::string slug;
  };
  const std::vector<Case> cases = {
      {"Můj Projekt 2024!", "můj-projekt-2024"},
      {"Ünïcödé / Test", "ünïcödé-test"},
      {" -- - ", "general"},
      {"", "general"},
      {"🚀 🛰", "general"},
      {"--Alpha__beta--", "alpha-beta"},
      {"a - / - b", "a-b"},
      {"项目 计划", "项目-计划"},
      // Full lower-casing: the capital sharp s, a final sigma, and a dotted
      // capital I that becomes i plus a combining dot (a mark, so a dash).
      {"ẞ Straße", "ß-straße"},
      {"ΟΔΟΣ ΣΑΣ", "οδος-σας"},
      {"İstanbul", "i-stanbul"},
      // Numbers of every kind stay: letter numbers and other numbers too.
      {"Ⅻ Plan²", "ⅻ-plan²"},
      {"½ ① ٣", "½-①-٣"},
      // Vowel signs are alphabetic without being letters.
      {"हिंदी", "हिंदी"},
      // Ill-formed UTF-8 only separates.
      {"a\xff" "b", "a-b"},
      // The cut counts characters, not bytes, and may leave a trailing dash.
      {std::string(100, 'a'), std::string(60, 'a')},
      {repeat("ř", 100), repeat("ř", 60)},
      {std::string(59, 'a') + "čx", std::string(59, 'a') + "č"},
      {std::string(59, 'a') + " b", std::string(59, 'a') + "-"},
      {repeat("İ", 40), repeat("i-", 30)},
  };
  for (const auto& c : cases) EXPECT_EQ(make_work_slug(json{{"name", c.name}}, "fallback"), c.slug) << c.name;
}

TEST(MakeWorkSlug, FallbackOnlyWithoutTextName) {
  EXPECT_EQ(make_work_slug(json::object(), ""), "general");
  EXPECT_EQ(make_work_slug(json::object(), "Project 7"), "project-7");
  EXPECT_EQ(make_work_slug(json{{"name", 7}}, "Fallback Id"), "fallback-id");
  EXPECT_EQ(make_work_slug(json{{"name", nullptr}}, "p1"), "p1");
  EXPECT_EQ(make_work_slug(json::array({"x"}), "p1"), "p1");
  EXPECT_EQ(make_work_slug(json{{"name", 7}}, "!!!"), "general");
  // An empty name is still the name.
  EXPECT_EQ(make_work_slug(json{{"name", ""}}, "p1"), "general");
  // The record's own id is the fallback of the one-argument form.
  EXPECT_EQ(make_work_slug(json{{"id", "Proj X"}}), "proj-x");
  EXPECT_EQ(make_work_slug(json{{"id", 3}}), "general");
}

TEST(ProjectWorkSlug, SavedSlugIsKeptOrRefused) {
  for (const std::string& saved : std::vector<std::string>{"Alpha-1", "-edge-", "ⅻ-plan²", "हिंदी-1", "ünïcödé", std::string(256, 'a')}) {
    auto slug = project_work_slug(json{{"name", "Other"}, {"workSlug", saved}}, "p");
    ASSERT_TRUE(slug) << saved;
    EXPECT_EQ(*slug, saved);
  }
  for (json bad : {json("a_b"), json("a/b"), json(".."), json("a b"), json(""), json(std::string(257, 'a')),
                   json("a\xff"), json(nullptr), json(3), json(true), json::object()}) {
    auto slug = project_work_slug(json{{"name", "Fine"}, {"workSlug", bad}}, "p");
    ASSERT_FALSE(slug) << bad.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(slug.error().message, kInvalidWorkSlugMessage);
  }
}

TEST(ProjectWorkSlug, WithoutSavedSlugTheNameOrIdIsUsed) {
  EXPECT_EQ(*project_work_slug(json{{"name", "Beta Plan"}}, "p1"), "beta-plan");
  EXPECT_EQ(*project_work_slug(json{{"name", 5}}, "P1"), "p1");
  EXPECT_EQ(*project_work_slug(json::object(), ""), "general");
  EXPECT_EQ(*project_work_slug(json{{"id", "Q 2"}}), "q-2");
}

TEST_F(StoreTest, NewProjectSlugUsesTheIdWithoutAName) {
  auto store = open();
  ASSERT_TRUE(write_entity(store, "projects", json{{"id", "Proj 9"}, {"workSlug", "chosen"}}));
  EXPECT_EQ((**read_entity(store, "projects", "Proj 9"))["workSlug"], "proj-9-" + id_hash("Proj 9"));

  // The longest made slug with its suffix is still a valid saved slug.
  const std::string name = repeat("ř", 80);
  ASSERT_TRUE(write_entity(store, "projects", json{{"id", "p2"}, {"name", name}}));
  const std::string slug = (**read_entity(store, "projects", "p2"))["workSlug"];
  EXPECT_EQ(slug, repeat("ř", 60) + "-" + id_hash("p2"));
  ASSERT_TRUE(write_entity(store, "projects", json{{"id", "p2"}, {"name", "Renamed"}}));
  EXPECT_EQ((**read_entity(store, "projects", "p2"))["workSlug"], slug);
}

TEST_F(StoreTest, StoredProjectSlugDecidesLaterWrites) {
  auto store = open();
  auto plant = [&](const json& record) {
    auto sealed = seal_json_value(record);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(upsert_entity_row(store, "projects", record["id"].get<std::string>(), *sealed));
  };

  // A project stored before slugs were saved keeps its legacy name-made slug.
  plant(json{{"id", "old"}, {"name", "Legacy Plan"}});
  ASSERT_TRUE(write_entity(store, "projects", json{{"id", "old"}, {"name", "New Name"}}));
  EXPECT_EQ((**read_entity(store, "projects", "old"))["workSlug"], "legacy-plan");

  // A stored slug that cannot be trusted stops the write and keeps the row.
  for (json bad : {json(nullptr), json("../up")}) {
    plant(json{{"id", "bad"}, {"name", "Before"}, {"workSlug", bad}});
    auto written = write_entity(store, "projects", json{{"id", "bad"}, {"name", "After"}});
    ASSERT_FALSE(written) << bad.dump();
    EXPECT_EQ(written.error().message, kInvalidWorkSlugMessage);
    EXPECT_EQ((**read_entity(store, "projects", "bad"))["name"], "Before");
  }
}

}  // namespace
}  // namespace velmar::store::testing
