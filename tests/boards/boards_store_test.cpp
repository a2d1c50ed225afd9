// Board records and pictures on a real workspace file and picture folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "boards/cards.h"
#include "boards/pictures.h"
#include "boards/records.h"
#include "files/reader_module.h"
#include "picture_maker.h"
#include "store/entities.h"
#include "store/store_test_support.h"

namespace velmar::boards {
namespace {
namespace fs = std::filesystem;
using testing::make_picture;

// Runs the board functions against a real store and the "vision" folder under root(), which hold
// the two halves of a board. Records go through upsert_vision_board and add_board_card into the
// store, while picture bytes go through check_board_image into the folder, and a card joins the
// two by holding the file's name. The tests therefore store a picture first, then make a board,
// then add cards that name the picture. Several tests reach behind these functions, deleting a
// reduced copy or writing a raw record, to see how the readers cope.
class BoardStore : public store::testing::OpenStoreTest {
 protected:
  // Uses EXPECT because a fatal ASSERT can only stand in a function returning void; after a
  // failure the test goes on with a null Json.
  Json make_board(const std::string& name, Json extra = Json::object()) {
    extra["name"] = name;
    auto board = upsert_vision_board(store(), extra);
    EXPECT_TRUE(board) << (board ? "" : board.error().message);
    return board ? *board : Json();
  }
  std::string stored(const std::string& bytes) {
    auto name = check_board_image(root(), bytes);
    EXPECT_TRUE(name) << (name ? "" : name.error().message);
    return name ? *name : "";
  }
  fs::path folder() const { return root() / "vision"; }
  // The error_code form turns a folder that does not exist into an end iterator, so a missing
  // folder counts as 0 files instead of throwing.
  size_t files_in_folder() const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(folder(), ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

TEST_F(BoardStore, CreatesReadsAndUpdatesBoards) {
  Json board = make_board(std::string(100, 'n'), {{"view", "Collage"}, {"daily", true}});
  const std::string id = board["id"];
  ASSERT_TRUE(id.starts_with("vision-board:"));
  EXPECT_EQ(board["name"], std::string(80, 'n'));
  // "Collage" is not kept as sent: the board falls back to "grid" without an error.
  EXPECT_EQ(board["view"], "grid");
  EXPECT_EQ(board["kind"], "vision-board");
  EXPECT_EQ(board["style"], "");

  // "vision-board:" is 13 characters long, so this passes the bare id; both forms must reach the
  // same record.
  auto bare = read_vision_board(store(), id.substr(13));
  auto full = read_vision_board(store(), id);
  ASSERT_TRUE(bare && full);
  EXPECT_EQ(*bare, *full);
  EXPECT_EQ(read_vision_board(store(), "vision-board:").error().message, "This board no longer exists");

  // The space and the control character are cleaned away, which leaves no name. The next call
  // sends no name at all, which is refused only because it has no id either; the styled update
  // below may leave the name out.
  EXPECT_EQ(upsert_vision_board(store(), {{"name", " \u0002 "}}).error().message, "Give the board a name");
  EXPECT_EQ(upsert_vision_board(store(), {{"style", "x"}}).error().message, "Give the board a name");
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(add_board_card(store(), id, {{"kind", "note"}, {"title", "n"}}));
  auto styled = upsert_vision_board(store(), {{"id", id}, {"style", "Soft greens"}});
  ASSERT_TRUE(styled);
  // Seven cards were on the board when the style was saved, and that count is stored beside it.
  EXPECT_EQ((*styled)["styleCards"], 7);
  EXPECT_EQ((*styled)["name"], std::string(80, 'n'));
}

TEST_F(BoardStore, KeepsOnlyKnownProjectsAndAgents) {
  Json ids = Json::array();
  for (int i = 0; i < 60; ++i) {
    std::string pid = "p" + std::to_string(i);
    if (i != 3 && i != 55) put("projects", {{"id", pid}, {"name", pid}});
    ids.push_back(pid);
  }
  // A number at the front must be dropped before the limit is counted, or the kept ids would end
  // at p48.
  ids.insert(ids.begin(), 5);
  Json board = make_board("Linked", {{"projectIds", ids}});
  // The first fifty texts are p0 to p49, and p3 has no stored project, so 49 remain. The limit
  // applies before the lookup: the other way round, p50 would move up to fill the gap.
  ASSERT_EQ(board["projectIds"].size(), 49u);
  EXPECT_EQ(board["projectIds"][3], "p4");
  EXPECT_EQ(board["projectIds"].back(), "p49");
}

TEST_F(BoardStore, RefusesTheHundredAndFirstBoardAndTheFourHundredAndFirstCard) {
  for (int i = 0; i < 100; ++i) make_board("b" + std::to_string(i));
  EXPECT_EQ(upsert_vision_board(store(), {{"name", "one more"}}).error().message,
            "You have the most boards Velmar keeps; remove one first");
  auto boards = list_vision_boards(store());
  ASSERT_TRUE(boards);
  const std::string id = (*boards)[0]["id"];
  // With all 100 places taken, an update still passes because it adds no board.
  EXPECT_TRUE(upsert_vision_board(store(), {{"id", id}, {"name", "renamed"}}));

  auto board = read_vision_board(store(), id);
  Json cards = Json::array();
  // Cards are parsed here and saved in one write, which brings the board to one below its limit of
  // 400.
  for (int i = 0; i < 399; ++i) cards.push_back(*parse_board_card({{"kind", "word"}, {"title", "w"}}));
  (*board)["cards"] = cards;
  ASSERT_TRUE(save_vision_board(store(), *board));
  auto last = add_board_card(store(), id, {{"kind", "word"}, {"title", "400th"}});
  ASSERT_TRUE(last);
  EXPECT_EQ(add_board_card(store(), id, {{"kind", "word"}, {"title", "401st"}}).error().message,
            "This board is full; start another one");
  // The id matches a card already on the full board, so it is changed in place, at index 399. No
  // kind is sent; it comes from the stored card.
  auto updated = add_board_card(store(), id, {{"id", (*last)["id"]}, {"title", "changed"}});
  ASSERT_TRUE(updated) << updated.error().message;
  auto after = read_vision_board(store(), id);
  EXPECT_EQ((*after)["cards"].size(), 400u);
  EXPECT_EQ((*after)["cards"][399]["title"], "changed");

  // Written straight to the settings, past upsert_vision_board, to get a record without a card
  // list. Adding a card must report this rather than start a new list.
  put("settings", {{"id", "vision-board:nocards"}, {"name", "x"}});
  EXPECT_EQ(add_board_card(store(), "nocards", {{"kind", "word"}, {"title", "w"}}).error().message, "Damaged board");
}

TEST_F(BoardStore, ChecksPicturesByTheirBytes) {
  struct Case {
    std::string bytes;
    std::string message;  // "" when stored
  };
  // The type is told from the content, as no file name is passed. TIFF and "BM" bytes are
  // recognised but not accepted, unlike plain text. Empty input shares the size message,
  // 10'485'761 is one byte over 10 x 1024 x 1024, and the last case has a true PNG signature with
  // a body that cannot be decoded.
  const Case cases[] = {
      {make_picture(".png", 8, 8, {10, 200, 30}), ""},
      {make_picture(".jpg", 8, 8, {10, 200, 30}), ""},
      {make_picture(".gif", 8, 8, {10, 200, 30}), ""},
      {make_picture(".webp", 8, 8, {10, 200, 30}), ""},
      {make_picture(".tif", 8, 8, {10, 200, 30}), "Use a JPEG, PNG, WebP or GIF picture"},
      {"BM" + std::string(60, '\0'), "Use a JPEG, PNG, WebP or GIF picture"},
      {"just some text", "This is not a picture Velmar can show"},
      {"", "Each image must be 10 MB or smaller"},
      {std::string(10'485'761, 'x'), "Each image must be 10 MB or smaller"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'z'), "This picture cannot be opened"},
  };
  for (const auto& c : cases) {
    auto name = check_board_image(root(), c.bytes);
    if (c.message.empty()) {
      ASSERT_TRUE(name) << name.error().message;
      EXPECT_TRUE(is_board_picture_name(*name));
      EXPECT_TRUE(fs::is_regular_file(folder() / thumbnail_name(*name)));
      struct stat st{};
      ASSERT_EQ(::stat((folder() / *name).c_str(), &st), 0);
      // The mask drops the file type bits and leaves the permissions: read and write for the owner
      // alone.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      ASSERT_FALSE(name);
      EXPECT_EQ(name.error().message, c.message);
    }
  }
  struct stat st{};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Four pictures and their reduced copies; the broken PNG was deleted again.
  EXPECT_EQ(files_in_folder(), 8u);
}

TEST_F(BoardStore, RefusesAHugePictureFromItsHeaderAlone) {
  // A PNG header declaring 100,000 x 100,000 pixels followed by a tiny body.
  std::string png = make_picture(".png", 1, 1, {0, 0, 0});
  // PNG stores numbers with the highest byte first: 100,000 is 0x000186a0 and is written as 00 01
  // 86 a0.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  };
  // The width sits at byte 16, after the 8-byte signature, the 4-byte chunk length and the 4-byte
  // chunk type; the height follows at 20.
  put32(16, 100'000);
  put32(20, 100'000);
  uint32_t crc = 0xffffffffu;  // the IHDR chunk's CRC, so the header itself is sound
  // The CRC covers the chunk type and its 13 data bytes, 12 to 28, and is stored right after them
  // at 29. It must be worked out after both sizes are written.
  for (size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(png[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  put32(29, crc ^ 0xffffffffu);
  // The reader call itself succeeds and carries the refusal in its status; check_board_image turns
  // the same picture into an error and leaves no file behind.
  auto fitted = files::fit_picture_jpeg(png, 2000, false, 85);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->status, VELMAR_READER_TOO_LARGE);
  EXPECT_EQ(check_board_image(root(), png).error().message, "This picture cannot be opened");
  EXPECT_EQ(files_in_folder(), 0u);
}

TEST_F(BoardStore, PalettesOfPictures) {
  Json flat = add_card_palette(root(), stored(make_picture(".png", 64, 64, {200, 40, 40})), Json::object());
  EXPECT_EQ(flat["kind"], "image");
  EXPECT_EQ(flat["palette"].size(), 1u);
  // The halves differ by 10 in each channel, close enough to count as one colour; the next pair is
  // far apart and stays two.
  Json close = add_card_palette(root(), stored(make_picture(".png", 64, 64, {200, 40, 40}, {210, 50, 50})), {});
  EXPECT_EQ(close["palette"].size(), 1u);
  Json two = add_card_palette(root(), stored(make_picture(".png", 64, 64, {250, 250, 250}, {0, 0, 120})), {});
  EXPECT_EQ(two["palette"].size(), 2u);
  // Scaling this shape down evenly would leave less than one pixel of width, yet a colour must
  // still come out.
  Json tall = add_card_palette(root(), stored(make_picture(".png", 1, 1000, {0, 90, 0})), {});
  EXPECT_EQ(tall["palette"].size(), 1u);

  const std::string name = stored(make_picture(".jpg", 16, 16, {1, 2, 3}));
  // The full picture stays, so the empty palette below shows that colours are read from the
  // reduced copy. The card's other fields must survive.
  fs::remove(folder() / thumbnail_name(name));
  Json bare = add_card_palette(root(), name, {{"note", "kept"}});
  EXPECT_EQ(bare["image"], name);
  EXPECT_EQ(bare["palette"], Json::array());
  EXPECT_EQ(bare["note"], "kept");
}

TEST_F(BoardStore, RemovesOnlyPicturesNoCardNames) {
  const std::string shared = stored(make_picture(".png", 8, 8, {9, 9, 9}));
  Json a = make_board("A"), b = make_board("B");
  auto on_a = add_board_card(store(), a["id"].get<std::string>(), {{"kind", "image"}, {"image", shared}});
  auto on_b = add_board_card(store(), b["id"].get<std::string>(), {{"kind", "image"}, {"image", shared}});
  ASSERT_TRUE(on_a && on_b);
  ASSERT_TRUE(store::delete_setting(store(), a["id"].get<std::string>()));
  // Board B still names the picture, so it stays. The two names with slashes are not picture names
  // and must be passed over without an error or a deletion.
  ASSERT_TRUE(remove_unused_pictures(store(), root(), {shared, "../../workspace.sqlite3", "a/b.png"}));
  EXPECT_TRUE(fs::exists(folder() / shared));
  EXPECT_TRUE(fs::exists(workspace_path()));
  ASSERT_TRUE(store::delete_setting(store(), b["id"].get<std::string>()));
  // With the last card naming it gone, the picture is deleted together with its reduced copy.
  ASSERT_TRUE(remove_unused_pictures(store(), root(), {shared}));
  EXPECT_FALSE(fs::exists(folder() / shared));
  EXPECT_FALSE(fs::exists(folder() / thumbnail_name(shared)));
}

TEST_F(BoardStore, ViewsAndListItems) {
  const std::string name = stored(make_picture(".png", 8, 8, {9, 9, 9}));
  Json board = make_board("Covers");
  const std::string id = board["id"];
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(add_board_card(store(), id, {{"kind", "image"}, {"image", name}}));
  ASSERT_TRUE(add_board_card(store(), id, {{"kind", "goal"}, {"title", "g"}}));
  fs::remove(folder() / thumbnail_name(name));
  auto stored_board = read_vision_board(store(), id);
  Json view = board_view(*stored_board, root());
  EXPECT_EQ(view["cards"][0]["src"], (folder() / name).string());
  // Without a reduced copy, the thumb falls back to the full picture's path.
  EXPECT_EQ(view["cards"][0]["thumb"], view["cards"][0]["src"]);
  Json items = board_list_items({*stored_board}, root());
  EXPECT_EQ(items[0]["count"], 6);
  EXPECT_EQ(items[0]["goals"], 1);
  // Five cards show the same picture; covers stop at three and repeats are not merged.
  EXPECT_EQ(items[0]["covers"].size(), 3u);
  EXPECT_EQ(items[0]["colors"], Json::array());
}

}  // namespace
}  // namespace velmar::boards
