// A course purchase in the shop's buy mode: the price panel shows the
// highlighted course's price, and once the yes/no prompt took yes (the
// flow's prompt value 2) counts it down into the player's money, marks the
// course bought and tells the flow (prompt value 4).
#include <algorithm>

#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/menus/menu_tilemap_actor.hpp"
#include "game/menus/shop.hpp"
#include "game/race/race_hud.hpp"
#include "shop_steps.hpp"

namespace ct = drimzel::callback_tasks;

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::shop;
using namespace drimzel::menus::shop::steps;
namespace sv = drimzel::menus::shop::vram;

namespace drimzel::menus::shop {

int8_t course_status(uint8_t* rdram, uint32_t course) {
    return recomp::get(rdram, save, save_fields::course_status[course]);
}
void set_course_status(uint8_t* rdram, uint32_t course, int8_t status) {
    recomp::set(rdram, save, save_fields::course_status[course], status);
}
uint32_t course_price(uint8_t* rdram, uint32_t course) { return recomp::mem_wu(rdram, price_table + 4 * course); }
uint16_t transition_entry(uint8_t* rdram, uint32_t page, uint32_t tile) {
    return recomp::mem_hu(rdram, transition_table + 2 * (tiles_per_page * page + tile));
}

} // namespace drimzel::menus::shop

namespace {

using pr = drimzel::menus::shop::price_panel;
using pq = drimzel::menus::shop::purchase_prompt;

int32_t prompt(uint8_t* rdram) { return flow_local(rdram, prompt_local); }

// The box by the price's size: backdrop width, x offset and format.
struct PriceBox {
    int32_t width, offset;
    uint32_t format;
};
PriceBox price_box(uint32_t price) {
    if (price >= 100000) return {0x4000, 0, price_formats[0]};
    if (price >= 10000) return {0x3800, 4, price_formats[1]};
    return {0x3000, 8, price_formats[2]};
}

} // namespace

// ---- The price panel ----

GAME_FUNC(0x8002EC04, initCourseUnlockPricePanel) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, pr::x, pr::start_x);
    recomp::set(rdram, task, pr::y, pr::start_y);
    recomp::set(rdram, task, pr::alpha, (int16_t)0);
    recomp::set(rdram, task, pr::state, (uint8_t)0);
    recomp::set(rdram, task, pr::counter, (uint8_t)0);
    recomp::set(rdram, task, pr::price, course_price(rdram, highlighted_course(rdram)));
    ct::set_state(rdram, ctx, task, sv::updateCourseUnlockPricePanel);
}

// The count-down takes 500 a frame, 5000 while A is held, never more than
// the rest, from the price and the money alike.
GAME_FUNC(0x8002E9E4, updateCourseUnlockPricePanel) {
    const GameAddr task = task_argument(rdram, ctx);
    uint8_t state = recomp::get(rdram, task, pr::state);
    const uint8_t course = highlighted_course(rdram);
    switch (state) {
    case 0:
        if (fade_in(rdram, task, pr::alpha)) state = 1;
        break;
    case 1:
        recomp::set(rdram, task, pr::price, course_price(rdram, course));
        if (prompt(rdram) >= prompt_value::confirmed) state = 2;
        break;
    case 2: {
        const uint32_t rest = recomp::get(rdram, task, pr::price);
        const bool fast = (recomp::mem_wu(rdram, held_word(0)) & button::a) != 0;
        const uint32_t step = std::min(fast ? pr::fast_step : pr::step, rest);
        recomp::set(rdram, task, pr::price, rest - step);
        recomp::set(rdram, first_player, player::money,
                    recomp::sub32(recomp::get(rdram, first_player, player::money), (int32_t)step));
        if (rest - step == 0) {
            state = 3;
            set_course_status(rdram, course, bought_status);
        }
        break;
    }
    case 3: {
        const uint8_t counter = (uint8_t)(recomp::get(rdram, task, pr::counter) + 1);
        recomp::set(rdram, task, pr::counter, counter);
        if (counter == pr::finish_wait) {
            recomp::set(rdram, task, pr::counter, (uint8_t)0);
            state = 4;
            set_flow_local(rdram, prompt_local, prompt(rdram) + 2);
        }
        break;
    }
    case 4:
        if (menu_phase_of(rdram) == menu_phase::list_closing) state = 5;
        break;
    case 5: {
        const int16_t x = (int16_t)(recomp::get(rdram, task, pr::x) + slide_step);
        recomp::set(rdram, task, pr::x, x);
        if (x >= pr::gone_from) state = 6;
        break;
    }
    default:
        break;
    }
    recomp::set(rdram, task, pr::state, state);
    // Gone once out, or at once when the grid zooms back out (phases 5..8).
    const int16_t grid = recomp::get(rdram, choice_phase[0]);
    if ((grid <= 4 || grid == 9) && state != 6) {
        queue_draw(rdram, ctx, sv::drawCourseUnlockPricePanel, task);
        return;
    }
    remove(rdram, ctx, task);
}

// A bought course shows sprite 6; another its price in a box sized by the
// price, in style 1 while the money is short of it (unsigned: negative money
// counts as plenty) and not counting.
GAME_FUNC(0x8002E810, drawCourseUnlockPricePanel) {
    const GameAddr task = task_argument(rdram, ctx);
    const uint8_t course = highlighted_course(rdram);
    const int32_t x = recomp::get(rdram, task, pr::x), y = recomp::get(rdram, task, pr::y);
    const int32_t alpha = recomp::get(rdram, task, pr::alpha);
    if (course_status(rdram, course) != not_bought) {
        faded_sprite(rdram, ctx, labels_slot, x, y, 6, alpha);
        return;
    }
    const uint32_t price = course_price(rdram, course);
    const PriceBox box = price_box(price);
    drimzel::race::hud::NumberText text(rdram, ctx);
    text.format(box.format, recomp::get(rdram, task, pr::price));
    const bool short_of = (uint32_t)recomp::get(rdram, first_player, player::money) < price;
    const int32_t style = short_of && recomp::get(rdram, task, pr::state) != 2 ? 1 : 0;
    recomp::call(rdram, ctx, drawMenuPanelBackdrop, x + box.offset, y, box.width, 0x2000);
    recomp::call(rdram, ctx, drawMenuAsciiText, x + box.offset + 4, y + 4, text.addr(), style, alpha);
}

// ---- The purchase prompt ----

GAME_FUNC(0x8002EFB8, initCourseUnlockPurchasePrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, pq::x, pq::start_x);
    recomp::set(rdram, task, pq::y, pq::start_y);
    recomp::set(rdram, task, pq::alpha, full_alpha);
    recomp::set(rdram, task, pq::pulse, (uint16_t)0);
    recomp::set(rdram, task, pq::value, 0);
    ct::set_state(rdram, ctx, task, sv::updateCourseUnlockPurchasePrompt);
}

// It goes on the frame the flow took A or B (the rest count 1).
GAME_FUNC(0x8002EF14, updateCourseUnlockPurchasePrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, pq::value, prompt(rdram));
    pulse(rdram, task, pq::alpha, pq::pulse);
    if (recomp::get(rdram, rest_count) == 1) {
        remove(rdram, ctx, task);
        recomp::set(rdram, rest_count, 0u);
        return;
    }
    queue_draw(rdram, ctx, sv::drawCourseUnlockPurchasePrompt, task);
}

GAME_FUNC(0x8002EC5C, drawCourseUnlockPurchasePrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, pq::x), y = recomp::get(rdram, task, pq::y);
    const int32_t value = recomp::get(rdram, task, pq::value);
    sprite(rdram, ctx, prompt_slot, x, y, 0);
    sprite(rdram, ctx, prompt_slot, x + 64, y, 1);
    sprite(rdram, ctx, prompt_slot, x + 120, y, 1);
    sprite(rdram, ctx, prompt_slot, x + 176, y, 2);
    recomp::call(rdram, ctx, drawMenuGlyphScript, x + 48, y + 4, prompt_question, 0, 256, 0);
    faded_sprite(rdram, ctx, prompt_slot, x + 80, y + 20, 23, value == prompt_value::yes ? full_alpha : pq::dim_alpha);
    faded_sprite(rdram, ctx, prompt_slot, x + 80, y + 36, 24, value == prompt_value::yes ? pq::dim_alpha : full_alpha);
    faded_sprite(rdram, ctx, prompt_slot, x + 80, y + 20 + 16 * value, 18, recomp::get(rdram, task, pq::alpha));
}
