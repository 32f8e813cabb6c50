// One character's script alone in the frame loop, on the real scene-model
// code over a synthetic animation bank whose lengths the test chooses. A cue
// task that runs before the actor stores the phases the script waits for (at
// chosen frames, or when the actor has reached a chosen state), and an
// observer that runs right after it notes what the actor stored. Every frame
// is kept as a `Shot` read back from rdram: state, data area, the model's
// applied position and rotation, the animation frame shown, the queued draws.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "character_functions.hpp"
#include "ending_fixture.hpp"
#include "game/endings/characters.hpp"
#include "phase_schedule.hpp"
#include "testkit/fixed_tables.hpp"

namespace endingtest {

namespace sm = drimzel::scene_model;
using ea = drimzel::endings::ending_actor;
using task = drimzel::callback_tasks::task;

// A whole number in the actors' 16.16 fixed point.
constexpr int32_t fx(int32_t whole) { return whole * 0x10000; }

// Test functions of this fixture.
constexpr GameAddr cue_task = 0x80EC0000u, observer_task = 0x80EC0010u, partner_task = 0x80EC0020u;
constexpr GameAddr idle_task = 0x80EC0030u; // fills the pool
// The synthetic animation bank and its handle; the model blocks' handles.
constexpr GameAddr bank = 0x80480000u;
constexpr int16_t bank_handle = 20, first_model_handle = 10;
constexpr GameAddr frame_scratch = 0x80600000u;
constexpr uint32_t bank_animations = 100;

// A task a script created, as its spawn left it: the effect's init state
// and what the spawn copied (x and y, or the offsets from the followed model;
// the model; the mirror mode, or the delayed sparkle's long-hold flag).
// Fields an effect does not take are -1; a task created directly has only
// its init state.
struct Spawned {
    uint32_t init;
    int32_t x, y, model, mode;
    bool operator==(const Spawned&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Spawned& s) {
    return o << std::hex << s.init << std::dec << " (" << s.x << ", " << s.y << ", " << s.model << ", " << s.mode
             << ")";
}
inline Spawned spawned_fields(uint8_t* r, GameAddr node, uint32_t init) {
    namespace e = drimzel::endings;
    namespace ev = drimzel::endings::vram;
    using fo = e::following_effect;
    using fe = e::fixed_effect;
    if (init == ev::initEndingCreditsCharacterVanishPoof || init == ev::initEndingCreditsCharacterAura)
        return {init, recomp::get(r, node, fo::offset_x), recomp::get(r, node, fo::offset_y),
                recomp::get(r, node, fo::model), recomp::get(r, node, fo::mirror)};
    if (init == ev::initEndingCreditsCharacterLoopingSparkle)
        return {init, recomp::get(r, node, fo::offset_x), recomp::get(r, node, fo::offset_y),
                recomp::get(r, node, fo::model), -1};
    if (init == ev::initEndingCreditsSmallBurst || init == ev::initEndingCreditsPhaseAdvanceSparkle)
        return {init, recomp::get(r, node, fe::x), recomp::get(r, node, fe::y), -1, -1};
    if (init == ev::initEndingCreditsDelayedSparkle)
        return {init, recomp::get(r, node, fe::x), recomp::get(r, node, fe::y), -1,
                recomp::get(r, node, drimzel::callback_tasks::task::user_id)};
    return {init, -1, -1, -1, -1};
}

// What one frame left in rdram.
struct Shot {
    uint32_t state;  // the actor's state after the frame
    int32_t x, y, z; // its data area
    uint16_t counter;
    int32_t model_pos[3]; // what the model was last given
    int16_t rot_y;        // the model's rotation about y
    int selected;         // the animation last set (-1: none)
    int anim, anim_frame; // the animation shown and its frame (1 = first)
    bool drawn;           // the model's draw queued this frame
    int draws;            // how many times (with the board or without)
    bool with_board;      // one of them the draw with a board
    int32_t drawn_x;      // part 7's x as the draw computed it
    int shadows;          // actor-shadow draws queued this frame
    int boards;           // tumbling-board draws queued this frame
    uint16_t phase;       // after the frame
    uint8_t spin, turn;   // iconSpinStep, handshakeTurn after the frame
};

class ScriptTest : public EndingTest {
protected:
    void SetUp() override {
        EndingTest::SetUp();
#define CHARACTER_REGISTER(address, name) testkit::register_function(address, name);
        CHARACTER_FUNCTIONS(CHARACTER_REGISTER)
#undef CHARACTER_REGISTER
        testkit::register_function(cue_task, run_cues);
        testkit::register_function(observer_task, run_observer);
        testkit::register_function(partner_task, run_partner);
        testkit::register_function(idle_task, [](uint8_t*, recomp_context*) {});
        self() = this;
        testkit::load_fixed_math_tables(rdram.get());
        for (uint32_t c = 0; c < 5; c++) rdram.w32(sm::rest_offsets + 4 * c, rest_table);
        rdram.w16(drimzel::assets::slot_address(sm::animation_bank_slot), (uint16_t)bank_handle);
        build_bank();
        testkit::fake(getRelocatableHeapBlockBase, [](uint8_t* r, recomp_context* c) {
            int16_t h = (int16_t)c->r4;
            if (h == sheet_handle) recomp::ret(c, effect_sheet);
            else if (h == icon_handle) recomp::ret(c, icon_picture);
            else if (h == logo_handle) recomp::ret(c, logo_picture);
            else if (h == bank_handle) recomp::ret(c, bank);
            else if (h >= first_model_handle && h < first_model_handle + 5)
                recomp::ret(c, models + 0x400u * (uint32_t)(h - first_model_handle));
            else ::getRelocatableHeapBlockBase(r, c);
        });
        testkit::fake(getMainMenuSceneModel, ::getMainMenuSceneModel);
        // The model's ROM assets are left out; the block and its parts are real.
        testkit::fake(initMainMenuSceneModel, [this](uint8_t* r, recomp_context* c) {
            auto [n, ch] = recomp::args<uint32_t, uint32_t>(r, c);
            built.push_back({n, ch});
            GameAddr m = models + 0x400u * n;
            rdram.w16(drimzel::assets::slot_address(sm::model_slot(n)), (uint16_t)(first_model_handle + n));
            recomp::set(r, m, sm::model::number, (uint16_t)n);
            recomp::set(r, m, sm::model::character, (uint16_t)ch);
            recomp::call(r, c, initMainMenuSceneModelParts, m);
        });
    }
    ~ScriptTest() override { self() = nullptr; }

    // Animation lengths in frames (the rest have `default_length`); rebuilds the bank.
    void lengths(std::map<int, int> l, int default_length = 3) {
        animation_lengths = std::move(l);
        this->default_length = default_length;
        build_bank();
    }

    // The cue task (first), the actor, the observer; the actor's init runs
    // in the first frame.
    // Fills the callback-task pool with idle tasks.
    void fill_pool() {
        while (call(createCallbackTask, idle_task, 0, 1) != 0) {}
    }
    // A fresh scheduler, record and phase, then `start`.
    GameAddr restart(uint32_t init, uint32_t model) {
        call(initCallbackTaskScheduler, 0);
        shots.clear();
        cues.clear();
        created.clear();
        spawned.clear();
        actor_stores.clear();
        frame_number = 0;
        set_phase(0);
        return start(init, model);
    }
    // The partner task plays the handshake turns in `turns`, each in two
    // frames; a 4 is first taken back to 0, as Korvel does.
    void play_turns(std::vector<uint8_t> turns) {
        partner = [this, turns](uint8_t* r) {
            uint8_t t = recomp::get(r, en::handshakeTurn);
            if (t == 4) t = 0;
            if (std::find(turns.begin(), turns.end(), t) == turns.end()) return;
            recomp::set(r, en::handshakeTurn, t);
            if (++partner_wait == 2) {
                partner_wait = 0;
                recomp::set(r, en::handshakeTurn, (uint8_t)(t + 1));
            }
        };
        call(createCallbackTask, partner_task, 0, 100);
    }
    GameAddr start(uint32_t init, uint32_t model) {
        actor_model = model;
        call(createCallbackTask, cue_task, 0, 100);
        actor = create(init);
        call(createCallbackTask, observer_task, 0, 100);
        frame();
        return actor;
    }
    // Puts the actor in a state with a position (applied) and counter of the
    // test's choosing.
    void jump(uint32_t state, int32_t x, int32_t y = 0, int32_t z = 0, uint16_t counter = 0) {
        rdram.w32(actor, task::function, state);
        rdram.w32(actor, ea::pos_x, (uint32_t)x);
        rdram.w32(actor, ea::pos_y, (uint32_t)y);
        rdram.w32(actor, ea::pos_z, (uint32_t)z);
        rdram.w16(actor, ea::frame_counter, counter);
        call(setMainMenuSceneModelPosition, actor_model, x, y, z);
        if (!shots.empty()) shots.rbegin()->second.state = state; // the next frame runs it
    }

    // A cue: the phase is stored at the start of `frame`, or before the
    // `run`-th run of the actor in `state`.
    struct Cue {
        uint32_t state;
        int run;
        std::function<void()> action;
    };
    void at(int frame_number, uint16_t p) { timed[frame_number] = p; }
    void when(uint32_t state, uint16_t p, int run = 1) {
        cues.push_back({state, run, [this, p] { set_phase(p); }});
    }
    void when(uint32_t state, int run, std::function<void()> action) {
        cues.push_back({state, run, std::move(action)});
    }

    // Runs until the actor is in `state` after a frame; false after `limit` frames.
    bool run_until(uint32_t state, int limit = 5000) {
        for (int i = 0; i < limit; i++) {
            if (rdram.r32(actor, task::function) == state) return true;
            frame();
        }
        return rdram.r32(actor, task::function) == state;
    }
    // The frames (numbers) in which the actor ran `state`.
    std::vector<int> frames_in(uint32_t state) const {
        std::vector<int> out;
        uint32_t before = 0; // the entry state in frame 1
        for (const auto& [n, s] : shots) {
            if (before == state) out.push_back(n);
            before = s.state;
        }
        return out;
    }
    // The distinct states the actor went through, in order.
    std::vector<uint32_t> state_path() const {
        std::vector<uint32_t> out;
        for (const auto& [n, s] : shots)
            if (out.empty() || out.back() != s.state) out.push_back(s.state);
        return out;
    }
    const Shot& shot(int n) const { return shots.at(n); }
    const Shot& last() const { return shots.rbegin()->second; }

    // The tasks now alive with their state functions (the created effects).
    std::vector<uint32_t> alive_functions() const {
        std::vector<uint32_t> out;
        for (GameAddr t = rdram.r32(drimzel::callback_tasks::list_head + 4); t != 0; t = rdram.r32(t, task::next))
            out.push_back(rdram.r32(t, task::function));
        return out;
    }
    // The spawns with the row (1-based, of `rows`) whose run created them.
    std::vector<std::pair<int, Spawned>> spawns_by_row(const std::vector<uint32_t>& rows) const {
        std::vector<std::pair<int, Spawned>> out;
        for (const auto& [f, s] : spawned) {
            uint32_t state = shots.count(f - 1) ? shots.at(f - 1).state : 0;
            int n = 0;
            for (size_t k = 0; k < rows.size(); k++)
                if (rows[k] == state) n = (int)k + 1;
            out.push_back({n, s});
        }
        return out;
    }
    int count_created(uint32_t init) const {
        int n = 0;
        for (const auto& [frame, f] : created) n += f == init;
        return n;
    }

    // Every cue the actor stored came from a state the cue schedule names
    // as a setter of that value.
    void expect_stores_as_scheduled() const {
        std::map<uint32_t, std::string> names;
        for (const auto& [name, address] : indexed_functions()) names[address] = name;
        for (const auto& [f, p] : actor_stores) {
            ASSERT_LT(p, phase_schedule().size());
            const std::string& storer = names[shots.at(f - 1).state];
            bool listed = false;
            for (const char* n : phase_schedule()[p].set_by) listed |= storer == n;
            EXPECT_TRUE(listed) << storer << " stored " << p << " in frame " << f;
        }
    }

    // The shadow record.
    void shadow_record(int32_t ox, int32_t oy, int32_t oz, uint8_t part, uint8_t model) {
        namespace e = drimzel::endings;
        rdram.w32(e::shadow_record, e::actor_shadow::offset[0], (uint32_t)ox);
        rdram.w32(e::shadow_record, e::actor_shadow::offset[1], (uint32_t)oy);
        rdram.w32(e::shadow_record, e::actor_shadow::offset[2], (uint32_t)oz);
        rdram.w8(e::shadow_record, e::actor_shadow::part_index, part);
        rdram.w8(e::shadow_record, e::actor_shadow::scene_model, model);
    }
    std::vector<int32_t> shadow_fields() const {
        namespace e = drimzel::endings;
        return {rdram.s32(e::shadow_record, e::actor_shadow::offset[0]),
                rdram.s32(e::shadow_record, e::actor_shadow::offset[1]),
                rdram.s32(e::shadow_record, e::actor_shadow::offset[2]),
                rdram.r8(e::shadow_record, e::actor_shadow::part_index),
                rdram.r8(e::shadow_record, e::actor_shadow::scene_model)};
    }

    void after_update() override {
        Shot s{};
        GameAddr m = models + 0x400u * actor_model;
        s.state = rdram.r32(actor, task::function);
        s.x = rdram.s32(actor, ea::pos_x);
        s.y = rdram.s32(actor, ea::pos_y);
        s.z = rdram.s32(actor, ea::pos_z);
        s.counter = rdram.r16(actor, ea::frame_counter);
        for (uint32_t k = 0; k < 3; k++) s.model_pos[k] = rdram.s32(m, sm::model::position[k]);
        s.rot_y = rdram.s16(m, sm::model::rotation[1]);
        auto sel = animation_at.find(rdram.r32(m, sm::model::first_frame));
        s.selected = sel == animation_at.end() ? -1 : sel->second;
        GameAddr p0 = sm::model::parts[0].address(m);
        s.anim = rdram.s32(p0, sm::part::offset[0]) / sm::frame_offset_scale;
        s.anim_frame = rdram.s32(p0, sm::part::offset[1]) / sm::frame_offset_scale;
        for (const auto& [f, arg] : queued(sm::render_queue))
            if (arg == m) {
                s.draws++;
                s.with_board |= f == sm::draw_textured_address;
            }
        s.drawn = s.draws > 0;
        s.drawn_x = rdram.s32(sm::model::transforms[7].address(m), drimzel::fixed::transform::t[0]);
        for (const auto& [f, arg] : queued(drimzel::endings::shadow_queue)) {
            if (f == drimzel::endings::vram::drawEndingCreditsTumblingSnowboard) {
                s.boards++;
                continue;
            }
            EXPECT_EQ(f, drimzel::endings::vram::drawEndingActorShadow);
            EXPECT_EQ(arg, drimzel::endings::shadow_record);
            s.shadows++;
        }
        s.phase = phase();
        s.spin = rdram.r8(en::iconSpinStep.address());
        s.turn = rdram.r8(en::handshakeTurn.address());
        shots[++frame_number] = s;
    }

    // The (function, argument) pairs of a render queue, last queued first.
    std::vector<std::pair<uint32_t, uint32_t>> queued(uint32_t queue) const {
        namespace r = drimzel::render;
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (GameAddr n = rdram.r32(queue); n != 0; n = rdram.r32(n, r::callback_node::next))
            out.push_back({rdram.r32(n, r::callback_node::function), rdram.r32(n, r::callback_node::argument)});
        return out;
    }

    GameAddr actor = 0;
    uint32_t actor_model = 0;
    int frame_number = 0;
    std::map<int, Shot> shots;
    std::map<int, uint16_t> timed;
    std::vector<Cue> cues;
    std::vector<std::pair<uint32_t, uint32_t>> built;   // initMainMenuSceneModel calls
    std::vector<std::pair<int, uint16_t>> actor_stores; // (frame, value) the actor stored
    std::vector<std::pair<int, uint32_t>> created;      // (frame, init state) of tasks created after the start
    std::vector<std::pair<int, Spawned>> spawned;       // with what each spawn copied into it
    std::function<void(uint8_t*)> partner;              // the partner task's body, if any
    int partner_wait = 0;
    std::map<int, int> animation_lengths;
    int default_length = 3;

private:
    static ScriptTest*& self() {
        static ScriptTest* t = nullptr;
        return t;
    }
    static constexpr GameAddr rest_table = 0x80470000u; // 84 zero bytes
    std::map<GameAddr, int> animation_at;               // first frame -> animation id

    // Animation a, frame f: part 0's offset is (a, f) and the rest is zero.
    void build_bank() {
        GameAddr at = bank + 4 * bank_animations;
        for (uint32_t a = 0; a < bank_animations; a++) {
            auto it = animation_lengths.find((int)a);
            int len = it == animation_lengths.end() ? default_length : it->second;
            rdram.w32(bank + 4 * a, (at - bank) / 2);
            animation_at[at + 2] = (int)a;
            rdram.w16(at, (uint16_t)len);
            for (int f = 0; f < len; f++) {
                GameAddr fr = at + 2 + sm::frame_size * (uint32_t)f;
                for (uint32_t i = 0; i < sm::frame_size; i += 2) rdram.w16(fr + i, 0);
                rdram.w16(fr, (uint16_t)a);
                rdram.w16(fr + 2, (uint16_t)(f + 1));
            }
            at += 2 + sm::frame_size * (uint32_t)len;
        }
    }

    static void run_cues(uint8_t* r, recomp_context*) {
        ScriptTest& t = *self();
        int next_frame = t.frame_number + 1;
        if (auto it = t.timed.find(next_frame); it != t.timed.end()) recomp::set(r, en::creditsPhase, it->second);
        uint32_t state = t.actor ? recomp::mem_wu(r, t.actor + 8) : 0;
        t.runs_in_state = state == t.watched_state ? t.runs_in_state + 1 : 1;
        t.watched_state = state;
        for (const Cue& c : t.cues)
            if (c.state == state && c.run == t.runs_in_state) c.action();
        t.phase_before_actor = recomp::get(r, en::creditsPhase);
        t.tasks_before = t.live_tasks(r);
    }
    static void run_observer(uint8_t* r, recomp_context*) {
        ScriptTest& t = *self();
        uint16_t p = recomp::get(r, en::creditsPhase);
        if (p != t.phase_before_actor) t.actor_stores.push_back({t.frame_number + 1, p});
        for (GameAddr node = recomp::mem_wu(r, drimzel::callback_tasks::list_head + 4); node != 0;
             node = recomp::mem_wu(r, node + 4)) // in list order, the order of creation
            if (uint32_t f = recomp::mem_wu(r, node + 8); !t.tasks_before.count(node)) {
                t.created.push_back({t.frame_number + 1, f});
                t.spawned.push_back({t.frame_number + 1, spawned_fields(r, node, f)});
            }
    }
    static void run_partner(uint8_t* r, recomp_context*) {
        if (self()->partner) self()->partner(r);
    }
    std::map<GameAddr, uint32_t> live_tasks(uint8_t* r) const {
        std::map<GameAddr, uint32_t> out;
        for (GameAddr t = recomp::mem_wu(r, drimzel::callback_tasks::list_head + 4); t != 0;
             t = recomp::mem_wu(r, t + 4))
            out[t] = recomp::mem_wu(r, t + 8);
        return out;
    }

    uint32_t watched_state = 0;
    int runs_in_state = 0;
    uint16_t phase_before_actor = 0;
    std::map<GameAddr, uint32_t> tasks_before;
};

} // namespace endingtest
