// The media scope frozen into a new task and the grant checks that read it.
#include "media/library.h"
#include "media/scope.h"
#include "media_fixture.h"

namespace velmar::media::testing {
namespace {

// Each helper takes the workspace lock for its own call and releases it on return, so a test can
// write records between two calls and the next check reads the new state.
class Scope : public MediaTest {
 protected:
  // The task is taken by value: the scope is written into this copy and returned, and the caller's
  // task stays as it was. The defaults describe a new task of agent a1 in conversation c1.
  Json build(const Json& request, Json task = Json{{"id", "t-new"}, {"conversationId", "c1"}, {"agentId", "a1"}},
             const std::string& project = "p1") {
    auto guard = lock();
    auto built = build_managed_media_scope(guard.store(), project, request, task);
    // gtest evaluates the streamed message only when the check fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(built) << built.error().message;
    return task;
  }
  bool kit(const Json& request) {
    auto guard = lock();
    return request_uses_marketing_kit(guard.store(), request);
  }
  bool granted(const Json& task, const Json& asset) {
    auto guard = lock();
    return is_media_asset_granted(guard.store(), task, asset);
  }
  // Stores the record and returns the same JSON for the grant checks. `fields` replaces the
  // defaults: a null runId marks a copy brought in by the user, while a run's own result carries
  // its task id.
  Json asset(const std::string& id, const std::string& project = "p1", Json fields = Json::object()) {
    Json record = {{"id", id}, {"kind", "promotion-asset"}, {"projectId", project}, {"runId", nullptr}};
    record.update(fields);
    write("attachments", record);
    return record;
  }
};

TEST_F(Scope, MarketingKitDecision) {
  write("settings", Json{{"id", "publish-channel:mail"}, {"platform", "email"}});
  write("settings", Json{{"id", "publish-channel:gm"}, {"platform", "gmail"}});
  write("settings", Json{{"id", "publish-channel:fb"}, {"platform", "facebook"}});
  write("settings", Json{{"id", "publish-channel:odd"}, {"platform", 3}});
  // An explicit promotionKit decides before the channels are looked at. Otherwise one channel that
  // is not email or Gmail is enough. Short names are resolved to their full id: "mail" finds the
  // email entry and gives false, while "fb" gives true. An id without an entry and a platform that
  // is not a string both count as not mail. An empty or absent list asks for nothing.
  const std::pair<Json, bool> cases[] = {
      {Json{{"promotionKit", false}, {"publishChannels", {"publish-channel:fb"}}}, false},
      {Json{{"promotionKit", true}}, true},
      {Json{{"publishChannels", {"publish-channel:mail", "publish-channel:gm"}}}, false},
      {Json{{"publishChannels", {"mail", "gm"}}}, false},
      {Json{{"publishChannels", {"publish-channel:mail", "publish-channel:none"}}}, true},
      {Json{{"publishChannels", {"publish-channel:odd"}}}, true},
      {Json{{"publishChannels", {"fb"}}}, true},
      {Json{{"publishChannels", Json::array()}}, false},
      {Json::object(), false},
  };
  for (const auto& [request, wanted] : cases) EXPECT_EQ(kit(request), wanted) << request.dump();
}

TEST_F(Scope, ChannelReadFailureGivesNoKit) {
  {
    // The guard must be gone before kit() takes the lock itself, hence the inner block.
    auto guard = lock();
    // The UPDATE matches no row; dropping the table is what makes each later read of the settings
    // fail.
    ASSERT_TRUE(guard.store().exec("UPDATE settings SET payload = x'00' WHERE 0; DROP TABLE settings;"));
  }
  // The same request gives true when the settings can be read. A failed read must not be treated
  // like an unknown channel, which would turn the kit on.
  EXPECT_FALSE(kit(Json{{"publishChannels", {"publish-channel:fb"}}}));
}

TEST_F(Scope, ProjectsNamesAssetsAndSources) {
  add_project("p2", "Second");
  // Without a name the project is listed under its id, as the expected names below show for p3.
  write("projects", Json{{"id", "p3"}});
  asset("media-1");
  asset("media-2", "p2");
  asset("media-3", "p3");
  write("settings", Json{{"id", "promotion-media:p3"}, {"enabled", false}});
  // Only the authorized account becomes a source; the pending one of the same project is left out.
  write("settings", Json{{"id", "promotion-account:x"}, {"projectId", "p2"}, {"status", "authorized"},
                         {"service", "drive"}, {"rootId", "r"}, {"name", "Drive"}});
  write("settings", Json{{"id", "promotion-account:y"}, {"projectId", "p2"}, {"status", "pending"},
                         {"service", "drive"}, {"rootId", "r"}});
  // The task's own project comes first, then the requested ones in their order. The repeated p2 is
  // kept once, and the deleted project and the number 7 are ignored. p3 has its media switched
  // off: it stays among the projects, but its media-3 is not granted.
  Json task = build(Json{{"promotionKit", true}, {"projects", {"p1", "p2", "p2", "deleted", "p3", 7}}});
  EXPECT_EQ(task["mediaAgent"], true);
  EXPECT_EQ(task["mediaProjects"], (Json{"p1", "p2", "p3"}));
  EXPECT_EQ(task["mediaProjectNames"],
            (Json{{{"id", "p1"}, {"name", "Shop"}}, {{"id", "p2"}, {"name", "Second"}}, {{"id", "p3"}, {"name", "p3"}}}));
  EXPECT_EQ(task["mediaAssets"], (Json{"media-1", "media-2"}));
  ASSERT_EQ(task["mediaSources"].size(), 1u);
  // A source carries just these six fields. driveId and revision were never stored, so they appear
  // as null instead of being absent.
  EXPECT_EQ(task["mediaSources"][0],
            (Json{{"driveId", nullptr}, {"id", "promotion-account:x"}, {"name", "Drive"}, {"revision", nullptr},
                  {"rootId", "r"}, {"service", "drive"}}));
  EXPECT_EQ(task["mediaLibraryGranted"], true);
  EXPECT_EQ(task["mediaPreparation"], true);

  // No project, or no kit: nothing at all.
  EXPECT_EQ(build(Json{{"promotionKit", true}}, Json{{"id", "t"}}, ""), (Json{{"id", "t"}}));
  EXPECT_EQ(build(Json{{"promotionKit", false}}, Json{{"id", "t"}}), (Json{{"id", "t"}}));
}

TEST_F(Scope, SwitchedOffProjectAndChatMedia) {
  // With the only project switched off and no chat media yet, the keys are absent altogether, not
  // false or empty.
  write("settings", Json{{"id", "promotion-media:p1"}, {"enabled", false}});
  Json off = build(Json{{"promotionKit", true}});
  EXPECT_FALSE(off.contains("mediaLibraryGranted"));
  EXPECT_FALSE(off.contains("mediaAssets"));
  EXPECT_FALSE(off.contains("mediaPreparation"));

  // An earlier task of the same conversation, agent and project. Media made in that chat can pass
  // to the next task even while the project's library is off.
  write("tasks", Json{{"id", "t-old"}, {"conversationId", "c1"}, {"agentId", "a1"}, {"projectId", "p1"},
                      {"mediaPreparation", true}, {"status", "complete"}});
  write("tasks", Json{{"id", "t-rejected"}, {"conversationId", "c1"}, {"agentId", "a1"}, {"projectId", "p1"},
                      {"mediaPreparation", true}, {"status", "rejected"}});
  for (int i = 0; i < 150; ++i) asset("media-c" + std::to_string(i), "p1", {{"chatMedia", true}, {"runId", "t-old"}});
  asset("media-r", "p1", {{"chatMedia", true}, {"runId", "t-rejected"}});
  Json chat = build(Json{{"promotionKit", true}});
  // At most 100 of the 150 chat pictures are frozen into the task, and they are the first ones
  // written: c0 to c99.
  ASSERT_EQ(chat["mediaChatAssets"].size(), 100u);
  EXPECT_EQ(chat["mediaChatAssets"][0], "media-c0");
  EXPECT_EQ(chat["mediaChatAssets"][99], "media-c99");
  // Chat media alone are enough for preparation, while the library grant stays absent.
  EXPECT_EQ(chat["mediaPreparation"], true);
  EXPECT_FALSE(chat.contains("mediaLibraryGranted"));

  write("settings", Json{{"id", "promotion-media:p1"}, {"enabled", true}});
  write("projects", Json{{"id", "p9"}});
  // A project with its library on but nothing in it gives empty lists. This keeps "granted,
  // nothing there" apart from the absent keys of a switched-off project.
  Json empty = build(Json{{"promotionKit", true}}, Json{{"id", "t"}}, "p9");
  EXPECT_EQ(empty["mediaAssets"], Json::array());
  EXPECT_EQ(empty["mediaSources"], Json::array());
}

TEST_F(Scope, GrantChecks) {
  add_project("p2");
  // media-b is listed here although its project p3 is not, which separates the two conditions a
  // library asset has to meet: a listed id and a given project.
  Json task = {{"id", "t1"}, {"projectId", "p1"}, {"mediaProjects", {"p2"}}, {"mediaAssets", {"media-a", "media-b"}},
               {"mediaChatAssets", {"media-chat"}}};
  EXPECT_EQ(media_projects_of_request(task), (std::vector<std::string>{"p1", "p2"}));
  Json a = asset("media-a");
  Json b = asset("media-b", "p3");
  Json late = asset("media-late");
  // This id is in no list; the asset is granted because its runId equals the task id.
  Json own = asset("media-own", "p1", {{"runId", "t1"}});
  Json chat = asset("media-chat", "p1", {{"chatMedia", true}});
  Json user = asset("media-user", "p1");
  EXPECT_TRUE(granted(task, a));
  EXPECT_FALSE(granted(task, b));     // a project the run was not given
  EXPECT_FALSE(granted(task, late));  // imported after the task was created
  EXPECT_TRUE(granted(task, own));
  // The id is listed and the project fits, but the record is not a promotion asset, so its kind is
  // checked as well.
  EXPECT_FALSE(granted(task, Json{{"id", "media-a"}, {"kind", "post"}, {"projectId", "p1"}}));
  // A task without an id never takes a user's copy for its own result.
  EXPECT_FALSE(granted(Json{{"projectId", "p1"}}, user));
  // The switch is read at each check, not frozen with the task. Turning it off takes back the
  // listed asset and even the run's own result, while the asset frozen in mediaChatAssets stays
  // granted.
  write("settings", Json{{"id", "promotion-media:p1"}, {"enabled", false}});
  EXPECT_FALSE(granted(task, a));
  EXPECT_FALSE(granted(task, own));
  EXPECT_TRUE(granted(task, chat));
}

}  // namespace
}  // namespace velmar::media::testing
