// The memory-card manager's save editor over the product's card service: copies between the two slots' cards that
// survive a restart, deletes and single-save files, stale requests, and the unsaved-changes question at quit.
#include "launcher/launcher_card_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launch/launch_card_service.h"
#include "launcher/launcher_model.h"
#include "launcher_run_fixture.h"
#include "memcard_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kTitle = {'R', 'a', 'c', 'e', ' ', '1'};

struct CardFiles {
    fs::path dir;
    std::string card1, card2;
    std::vector<uint8_t> first = vexlan_test::blank_card();
    LauncherModel model{};
    explicit CardFiles(const char* tag)
        : dir(vexlan_test::temp_dir(tag)), card1((dir / "card1.mcd").string()), card2((dir / "card2.mcd").string()) {
        vexlan_test::put_save(first, "BASLUS-12345RACE", {4, 2}, 0x30, kTitle);
        vexlan_test::write_file(card1, first);
        vexlan_test::write_file(card2, vexlan_test::blank_card());
        model.card_service = launch_card_service();
        std::snprintf(model.settings.memcard_paths[0], sizeof model.settings.memcard_paths[0], "%s", card1.c_str());
        std::snprintf(model.settings.memcard_paths[1], sizeof model.settings.memcard_paths[1], "%s", card2.c_str());
    }
    ~CardFiles() { launcher_card_manager_shutdown(); }
};

// The acceptance case: a save copied from card 1 to card 2 and saved is on card 2's file with the same bytes in its
// blocks, and a manager opened afresh (a restart) lists it; card 1's file is left as it was.
TEST(launcher_card_manager, a_save_copied_between_cards_is_the_same_in_its_blocks_after_a_restart) {
    CardFiles f("launcher_card_manager_copy");
    ASSERT_TRUE(launcher_card_manager_open(&f.model));
    const KorviLauncherCCard* one = launcher_card_manager_card(0);
    ASSERT_TRUE(one && one->loaded);
    ASSERT_EQ(one->save_count, 1u);
    EXPECT_STREQ(one->saves[0].title, "Race 1");
    EXPECT_STREQ(one->saves[0].game_id, "SLUS-12345");
    EXPECT_STREQ(one->saves[0].region, "NTSC-U");
    EXPECT_EQ(one->saves[0].block_count, 2u);
    EXPECT_EQ(one->saves[0].icon_frame_count, 2u);

    ASSERT_TRUE(launcher_card_manager_command(CARD_OP_COPY, 0, 1, 0, "", false));
    EXPECT_TRUE(launcher_card_manager_dirty());
    EXPECT_EQ(vexlan_test::read_file(f.card2), vexlan_test::blank_card()) << "only a save writes the file";
    ASSERT_TRUE(launcher_card_manager_command(CARD_OP_SAVE, 1, 0, 0, "", true));
    EXPECT_FALSE(launcher_card_manager_dirty());

    launcher_card_manager_shutdown();
    ASSERT_TRUE(launcher_card_manager_open(&f.model));
    const KorviLauncherCCard* two = launcher_card_manager_card(1);
    ASSERT_TRUE(two && two->loaded);
    ASSERT_EQ(two->save_count, 1u);
    EXPECT_STREQ(two->saves[0].file_name, "BASLUS-12345RACE");
    EXPECT_EQ(two->free_blocks, 13);
    const std::vector<uint8_t> written = vexlan_test::read_file(f.card2);
    EXPECT_EQ(vexlan_test::card_block(written, 1), vexlan_test::card_block(f.first, 4));
    EXPECT_EQ(vexlan_test::card_block(written, 2), vexlan_test::card_block(f.first, 2));
    EXPECT_EQ(vexlan_test::read_file(f.card1), f.first);
}

TEST(launcher_card_manager, requests_are_refused_with_a_reason_and_change_nothing) {
    CardFiles f("launcher_card_manager_refusals");
    ASSERT_TRUE(launcher_card_manager_open(&f.model));
    const struct {
        int32_t op, card, target;
        uint64_t index;
        bool confirmed;
        const char* notice;
    } refusals[] = {
        {CARD_OP_DELETE, 0, 0, 0, false, "A delete needs the player's confirmation."},
        {CARD_OP_COPY, 0, 1, 5, false, "That save cannot be copied: one of the cards is damaged."},
        {CARD_OP_COPY, 0, 0, 0, false, "The other card is not open."},
        {CARD_OP_IMPORT, 1, 0, 0, false, ""},  // card1.mcd is no single-save file
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.op);
        EXPECT_FALSE(launcher_card_manager_command(r.op, r.card, r.target, r.index, f.card1.c_str(), r.confirmed));
        if (r.notice[0]) {
            EXPECT_EQ(launcher_card_manager_notice(), r.notice);
        }
        EXPECT_FALSE(launcher_card_manager_dirty());
    }
    // A copy onto a card that holds the save already names the reason.
    ASSERT_TRUE(launcher_card_manager_command(CARD_OP_COPY, 0, 1, 0, "", false));
    EXPECT_FALSE(launcher_card_manager_command(CARD_OP_COPY, 0, 1, 0, "", false));
    EXPECT_EQ(launcher_card_manager_notice(), "The other card already holds a save of that name.");
}

// A save exported to a single-save file and imported onto the other card arrives whole; a delete and a discard
// act on the draft only.
TEST(launcher_card_manager, export_import_delete_and_discard_work_on_the_drafts) {
    CardFiles f("launcher_card_manager_files");
    ASSERT_TRUE(launcher_card_manager_open(&f.model));
    const std::string single = (f.dir / "race.mcs").string();
    ASSERT_TRUE(launcher_card_manager_command(CARD_OP_EXPORT, 0, 0, 0, single.c_str(), false));
    EXPECT_EQ(fs::file_size(single), MEMCARD_SECTOR_BYTES + 2 * MEMCARD_BLOCK_BYTES);
    ASSERT_TRUE(launcher_card_manager_command(CARD_OP_IMPORT, 1, 0, 0, single.c_str(), false));
    ASSERT_TRUE(launcher_card_manager_command(CARD_OP_SAVE_AS, 1, 0, 0, (f.dir / "copy.mcd").c_str(), true));
    const std::vector<uint8_t> copy = vexlan_test::read_file(f.dir / "copy.mcd");
    EXPECT_EQ(vexlan_test::card_block(copy, 1), vexlan_test::card_block(f.first, 4));
    EXPECT_EQ(vexlan_test::card_block(copy, 2), vexlan_test::card_block(f.first, 2));

    ASSERT_TRUE(launcher_card_manager_command(CARD_OP_DELETE, 0, 0, 0, "", true));
    EXPECT_EQ(launcher_card_manager_card(0)->save_count, 0u);
    EXPECT_TRUE(launcher_card_manager_dirty());
    ASSERT_TRUE(launcher_card_manager_command(CARD_OP_DISCARD, 0, 0, 0, "", true));
    EXPECT_EQ(launcher_card_manager_card(0)->save_count, 1u);
    EXPECT_FALSE(launcher_card_manager_dirty());
}

// Closing the launcher window with a copy not yet saved asks first: Keep Editing keeps the launcher open, Save and
// Continue writes the card and the launcher closes.
TEST(launcher_card_manager, closing_the_window_with_unsaved_cards_asks_and_saves) {
    CardFiles f("launcher_card_manager_quit");
    LauncherScriptRun r("launcher_card_manager_window");
    r.game.card_service = launch_card_service();
    std::snprintf(r.settings.memcard_paths[0], sizeof r.settings.memcard_paths[0], "%s", f.card1.c_str());
    std::snprintf(r.settings.memcard_paths[1], sizeof r.settings.memcard_paths[1], "%s", f.card2.c_str());
    r.settings.memcard_inserted[0] = r.settings.memcard_inserted[1] = 1;
    const std::string copy =
        "wait-item:memcard_manager_open;click-item:memcard_manager_open;wait-item:card_save_1_0;"
        "click-item:card_save_1_0;wait:2;click-item:card_copy_1;wait:2;close;wait-item:card_guard_keep;";
    ASSERT_EQ(r.run(copy + "click-item:card_guard_keep;wait:3;quit"), 1);
    EXPECT_EQ(vexlan_test::read_file(f.card2), vexlan_test::blank_card()) << "kept editing: nothing written";
    ASSERT_EQ(r.run(copy + "click-item:card_guard_save;wait:20;quit"), 1);
    const std::vector<uint8_t> written = vexlan_test::read_file(f.card2);
    EXPECT_EQ(vexlan_test::card_block(written, 1), vexlan_test::card_block(f.first, 4));
}

}  // namespace
