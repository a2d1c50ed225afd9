// vision_action through the dispatcher on a real sealed workspace, with the
// pictures' folder and a loopback web server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "../../boards/picture_maker.h"
#include "../setup/fake_app.h"
#include "app/dispatcher/install.h"
#include "base/base64.h"
#include "boards/web.h"
#include "health/workspace_services.h"
#include "platform/gtk/asset_protocol.h"
#include "platform/keystore.h"
#include "support/page_server.h"
#include "store/entities.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velmar::app {
namespace {
namespace fs = std::filesystem;
using boards::testing::make_picture;
using schedules::testing::PageServer;
using schedules::testing::Route;
using velmar::testing::FakeApp;
using velmar::testing::TempDir;

// Every test gets its own data key file and workspace in a temporary folder and sends its actions
// through the dispatcher, as the window would. The helpers turn the callback answers into plain
// values.
class VisionAction : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    // The key is cached for the whole process. Without this reset the store could be opened with
    // the key of an earlier test, whose file is gone.
    store::reset_data_key_cache_for_tests();
    fs::create_directories(root());
    open_app();
  }
  void TearDown() override {
    ::unsetenv(boards::kTestLoopbackWebVariable);
    // The key file goes with the test's folder.
    ::unsetenv(std::string(platform::kDataKeyFileVariable).c_str());
    // Drops this test's key as well, so that later tests in the same process start from their own
    // key file.
    store::reset_data_key_cache_for_tests();
  }
  // A fresh application on the same workspace, as after a restart.
  void open_app() {
    // The order matters on a second call. Replacing the app first lets go of the services its
    // state was given, and the reset below drops the fixture's own reference, so that the old
    // store can close before the same database file is opened again.
    app_ = std::make_unique<FakeApp>();
    d_ = std::make_unique<Dispatcher>();
    services_.reset();
    auto opened = store::open_workspace_store(root() / "workspace.sqlite3");
    // On failure this leaves only open_app(). When called from SetUp, GoogleTest then skips the
    // test body, so no test runs on a missing store.
    ASSERT_TRUE(opened) << opened.error().message;
    services_ = std::make_shared<health::WorkspaceServices>(health::new_workspace_services(std::move(*opened), root()));
    app_->state().manage(services_);
    register_all_commands(*d_);
    d_->attach(*app_);
  }
  fs::path root() const { return dir_ / "ws"; }

  // Turns the dispatcher's callback into a return value: get() blocks until the callback has
  // delivered the result. That wait is also why the promise can be captured by reference.
  Result<Json> vision(const std::string& action, Json payload = Json::object()) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    EXPECT_TRUE(d_->dispatch("vision_action", {{"action", action}, {"payload", std::move(payload)}},
                             [&](Result<Json> r) { p.set_value(std::move(r)); }));
    return f.get();
  }
  // For actions that must succeed: a failure is recorded with the action's name and message, and
  // null is returned so that no missing value is read.
  Json ok(const std::string& action, Json payload = Json::object()) {
    auto r = vision(action, std::move(payload));
    EXPECT_TRUE(r) << action << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  // For actions that must fail: an unexpected success gives "<ok>", which matches no expected
  // message and so shows up clearly in the comparison.
  std::string error(const std::string& action, Json payload = Json::object()) {
    auto r = vision(action, std::move(payload));
    return r ? "<ok>" : r.error().message;
  }
  // Counts only events with an empty object as payload, so a change event that carried data would
  // be missed and the count would not match.
  size_t changes() const {
    size_t n = 0;
    for (const auto& [event, payload] : app_->events())
      if (event == "halyx:vision-changed" && payload == Json::object()) ++n;
    return n;
  }
  // Reads the saved record straight from the store, past the board actions, so a test sees what
  // was kept and not what an action reports. A missing record gives null.
  Json stored_board(const std::string& id) {
    auto guard = store::lock_workspace(*services_->store);
    auto record = store::read_entity(guard->store(), store::EntityKind::settings, id);
    return record && *record ? **record : Json();
  }
  std::string card(const std::string& board, Json card) {
    return ok("saveCard", {{"boardId", board}, {"card", std::move(card)}})["id"];
  }

  // Declared first and therefore destroyed last: the services and the app let go of the database
  // before its folder is removed.
  TempDir dir_{"vision-action"};
  std::unique_ptr<FakeApp> app_;
  std::unique_ptr<Dispatcher> d_;
  std::shared_ptr<health::WorkspaceServices> services_;
};

// Follows two boards through saving, ordering, moving and deleting, then opens the workspace again
// to show that the result came from the store and not from memory.
TEST_F(VisionAction, KeepsBoardsAndCardsAcrossARestart) {
  EXPECT_EQ(ok("list"), Json({{"boards", Json::array()}, {"agents", Json::array()}, {"projects", Json::array()}}));
  EXPECT_TRUE(ok("daily").is_null());
  EXPECT_EQ(error("fly"), "Unknown board action");

  const std::string garden = ok("saveBoard", {{"name", "Garden"}})["id"];
  const std::string travel = ok("saveBoard", {{"name", "Travel"}, {"daily", true}})["id"];
  // One event for each saved board; the window relies on them to know when to reload.
  EXPECT_EQ(changes(), 2u);
  const std::string a = card(garden, {{"kind", "note"}, {"title", "A"}});
  const std::string b = card(garden, {{"kind", "quote"}, {"title", "B"}});
  const std::string c = card(garden, {{"kind", "word"}, {"title", "C"}});
  // The refused card must not be stored: the board has exactly three cards further down.
  EXPECT_EQ(error("saveCard", {{"boardId", garden}, {"card", {{"kind", "goal"}, {"title", "x"}, {"due", "5/10"}}}}),
            "Use a date like 2027-05-10");

  // Only C is named, so it moves to the front and the others follow in their old order: C, A, B.
  ok("reorder", {{"boardId", garden}, {"ids", {c}}});
  // Positions are limited, not refused: x 140 becomes 100 and a rotation of -20 becomes -8. The y
  // given as text is ignored, and so is the entry for a card that does not exist.
  ok("layout", {{"boardId", garden},
                {"items", {{{"id", a}, {"x", 140}, {"rot", -20}, {"y", "12"}}, {{"id", "nobody"}, {"x", 1}}}}});
  Json board = ok("board", {{"id", garden}});
  ASSERT_EQ(board["cards"].size(), 3u);
  EXPECT_EQ(board["cards"][0]["id"], c);
  EXPECT_EQ(board["cards"][1]["id"], a);
  EXPECT_EQ(board["cards"][1]["x"], 100.0);
  EXPECT_EQ(board["cards"][1]["rot"], -8.0);
  EXPECT_FALSE(board["cards"][1].contains("y"));

  // The daily card comes from the board marked daily, which has none of the
  // right kinds yet: then nothing; once it has one, that one.
  EXPECT_TRUE(ok("daily").is_null());
  card(travel, {{"kind", "goal"}, {"title", "Lisbon"}});
  EXPECT_EQ(ok("daily")["card"]["title"], "Lisbon");
  EXPECT_EQ(ok("daily")["board"]["name"], "Travel");

  EXPECT_EQ(error("moveCard", {{"boardId", garden}, {"to", travel}, {"id", "nobody"}}), "Unknown card");
  ok("moveCard", {{"boardId", garden}, {"to", travel}, {"id", a}});
  // A moved card goes to the end of its new board and loses its position, which belonged to the
  // old layout.
  Json moved = stored_board(travel)["cards"].back();
  EXPECT_EQ(moved["id"], a);
  EXPECT_FALSE(moved.contains("x"));
  ok("deleteCard", {{"boardId", garden}, {"id", b}});
  // Garden held C, A and B; A was moved and B deleted, so C is left.
  EXPECT_EQ(stored_board(garden)["cards"].size(), 1u);

  EXPECT_EQ(error("deleteBoard", {{"id", garden}}), "Confirm removing the board");
  ok("deleteBoard", {{"id", garden}, {"confirmed", true}});
  EXPECT_EQ(error("board", {{"id", garden}}), "This board no longer exists");

  open_app();
  Json list = ok("list");
  ASSERT_EQ(list["boards"].size(), 1u);
  EXPECT_EQ(list["boards"][0]["name"], "Travel");
  // Lisbon and the card moved over from Garden.
  EXPECT_EQ(list["boards"][0]["count"], 2);
}

// The target's room has to be checked before the card leaves its old board; otherwise a refused
// move would lose the card.
TEST_F(VisionAction, MovingOntoAFullBoardChangesNothing) {
  const std::string from = ok("saveBoard", {{"name", "From"}})["id"];
  Json cards = Json::array();
  for (int i = 0; i < 400; ++i) cards.push_back({{"id", "c" + std::to_string(i)}, {"kind", "word"}, {"title", "w"}});
  {
    // The full board is written directly to the store. The inner block releases the lock before
    // the next action, which needs the store itself.
    auto guard = store::lock_workspace(*services_->store);
    ASSERT_TRUE(store::write_entity(guard->store(), store::EntityKind::settings,
                                    {{"id", "vision-board:full"}, {"name", "Full"}, {"cards", cards}}));
  }
  const std::string id = card(from, {{"kind", "note"}, {"title", "stay"}});
  // The board is named "full" here while its record is "vision-board:full", so the action accepts
  // the short form too.
  EXPECT_EQ(error("moveCard", {{"boardId", from}, {"to", "full"}, {"id", id}}), "That board is full");
  EXPECT_EQ(stored_board(from)["cards"].size(), 1u);
  EXPECT_EQ(stored_board("vision-board:full")["cards"].size(), 400u);
}

TEST_F(VisionAction, PicturesFromTheWindowAndTheWeb) {
  ok("list");  // the window lists the boards first, which admits their pictures' folder
  const std::string board = ok("saveBoard", {{"name", "Pictures"}})["id"];
  const std::string png = make_picture(".png", 40, 30, {30, 160, 90});
  // The picture is a single colour, hence a palette of one entry.
  Json added = ok("addImage", {{"boardId", board}, {"data", base64_encode(png)}, {"note", "calm"}});
  EXPECT_EQ(added["kind"], "image");
  EXPECT_EQ(added["note"], "calm");
  EXPECT_EQ(added["palette"].size(), 1u);
  ASSERT_TRUE(added["src"].is_string());
  EXPECT_TRUE(fs::exists(added["thumb"].get<std::string>()));
  // The window may load the board's pictures, and nothing beside them.
  auto served = gtk::serve_admitted_file(std::string(gtk::kAdmittedFilePrefix) + added["thumb"].get<std::string>());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content_type(), "image/jpeg");
  // The database lies one level above the pictures' folder, so admitting that folder must not open
  // up its parent.
  EXPECT_FALSE(gtk::serve_admitted_file(std::string(gtk::kAdmittedFilePrefix) + (root() / "workspace.sqlite3").string()));
  // Two different failures: this text is not base64 at all, while the next one decodes well but
  // holds no picture.
  EXPECT_EQ(error("addImage", {{"boardId", board}, {"data", "@@@"}}), "The picture could not be read");
  EXPECT_EQ(error("addImage", {{"boardId", board}, {"data", base64_encode("hello")}}),
            "This is not a picture Velmar can show");
  // A picture no board takes is not kept.
  EXPECT_EQ(error("addImage", {{"boardId", "vision-board:gone"}, {"data", base64_encode(png)}}),
            "This board no longer exists");
  size_t files = 0;
  for (auto it = fs::directory_iterator(root() / "vision"); it != fs::directory_iterator(); ++it) ++files;
  // The picture and its thumbnail from the one accepted call; the refused ones left no file
  // behind.
  EXPECT_EQ(files, 2u);

  ::setenv(boards::kTestLoopbackWebVariable, "1", 1);
  PageServer server;
  server.route("/a.png", Route{200, {"Content-Type: image/png"}, png});
  server.route("/b.jpg", Route{200, {}, make_picture(".jpg", 20, 20, {200, 10, 10})});
  server.route("/text", Route{200, {}, "not a picture"});
  // Fifteen entries in the end: five here and ten repeats of /a.png. The number 7 is not an
  // address and counts neither towards the limit nor as a failure.
  Json urls = {server.url("/a.png"), server.url("/missing"), 7, server.url("/text"), server.url("/b.jpg")};
  for (int i = 0; i < 10; ++i) urls.push_back(server.url("/a.png"));
  Json credits = {{server.url("/b.jpg"), {{"author", "Ann"}, {"title", "Red"}}}};
  Json imported = ok("importImages", {{"boardId", board}, {"urls", urls}, {"area", "Home"}, {"credits", credits}});
  EXPECT_EQ(imported["failed"], 2);
  // The twelve addresses used are /a.png, /missing, /text, /b.jpg and eight repeats of /a.png. Two
  // fail and ten become cards, so repeated addresses are not merged.
  ASSERT_EQ(imported["added"].size(), 10u);  // the first 12 addresses, two of them failing
  EXPECT_EQ(imported["added"][0]["url"], server.url("/a.png"));
  // Failed addresses leave no gap, so /b.jpg is the second card added. Its title and author are
  // found in the credits by its address.
  EXPECT_EQ(imported["added"][1]["title"], "Red");
  EXPECT_EQ(imported["added"][1]["credit"]["author"], "Ann");
  EXPECT_EQ(imported["added"][1]["area"], "Home");
  EXPECT_TRUE(imported["added"][1]["src"].is_string());
  Json with_page = ok("importImages", {{"boardId", board}, {"urls", {server.url("/b.jpg")}}, {"page", "https://x.test/p"}});
  // When the page is known, the card links to that page and not to the picture file.
  EXPECT_EQ(with_page["added"][0]["url"], "https://x.test/p");
  // One picture from the window, ten from the first import and one from the second.
  EXPECT_EQ(ok("board", {{"id", board}})["cards"].size(), 12u);

  // Removing the board takes its pictures with it.
  ok("deleteBoard", {{"id", board}, {"confirmed", true}});
  files = 0;
  for (auto it = fs::directory_iterator(root() / "vision"); it != fs::directory_iterator(); ++it) ++files;
  EXPECT_EQ(files, 0u);

  // An address that is itself a picture is previewed with that picture as its only image.
  Json preview = ok("fetchLink", {{"url", server.url("/a.png")}});
  EXPECT_EQ(preview["images"], Json({server.url("/a.png")}));
  Json previews = ok("previews", {{"urls", {server.url("/a.png"), 3, server.url("/text")}}});
  // Of the three entries only one gives a preview; the others are left out without failing the
  // call.
  EXPECT_EQ(previews.size(), 1u);
}

}  // namespace
}  // namespace velmar::app
