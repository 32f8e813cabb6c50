// The road to the pass award celebration: a one-player race on course 0
// (the program road's stages, program_road::race_road) from a Controller
// Pak note whose progress earns the next pass once the race ends, then the
// celebration's stages, then what the route opens after it. A road of
// another pass gives its own note and its own stages after the
// celebration.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/engine/packed_matrix.hpp"
#include "program_road.hpp"
#include "testkit/progress_note.hpp"

namespace program_award {

using program_road::Stage;

// The progress that earns pass `pass` (1..3) from the race: the pass level
// below it and the courses it asks for won (pass 1 courses 0..4 and 9,
// pass 2 course 5, pass 3 course 6, each on top of the ones before).
inline testkit::progress_note::Progress progress_for_pass(uint32_t pass) {
    testkit::progress_note::Progress p;
    p.pass_level = (uint8_t)(pass - 1);
    p.won({0, 1, 2, 3, 4, 9});
    if (pass >= 2) p.won({5});
    if (pass >= 3) p.won({6});
    return p;
}

// A road as its stages' texts (the frames the whole run's), names,
// captures and flow states; stages() points at its texts (valid while it
// lives).
struct AwardRoad {
    std::vector<std::string> names, inputs, holds;
    std::vector<uint32_t> captures, windows;
    std::vector<std::vector<std::string>> states;
    uint32_t next = 0; // the first free frame after the stages

    void add(std::string name, std::string input, uint32_t capture, std::vector<std::string> shown,
             std::string hold = "", uint32_t window_frames = Stage{}.window_frames) {
        names.push_back(std::move(name));
        inputs.push_back(std::move(input));
        holds.push_back(std::move(hold));
        captures.push_back(capture);
        windows.push_back(window_frames);
        states.push_back(std::move(shown));
    }
    std::vector<Stage> stages() const {
        std::vector<Stage> out;
        for (std::size_t i = 0; i < names.size(); i++)
            out.push_back({names[i].c_str(), inputs[i].c_str(), captures[i], states[i], holds[i].c_str(), windows[i]});
        return out;
    }
};

// The race road's stages on course 0 with character 0, up to its results
// (the prize payout waiting for the A), then the payout's A and the
// celebration: its covered start and fade-in, captured once the fade has
// cleared (`menuFadeAlpha` at 0: the podium, the winner and the rivals
// queued, the banner in its flight); the banner sprite with the pass
// label, a number of frames into the 300-frame hold (long enough on an
// idle machine for the label to have faded in: the label waits 80 game
// frames and fades in over 8; short enough on a loaded one, whose game
// runs three frames for each drawn, to stay within the hold); and the
// fade-out, twelve frames after it starts (a fifth of the way on an idle
// machine, most of it on a loaded one). `next` is then the frame after
// the fade-out's capture and the frames its photograph may show, for the
// stages of what follows. The kit's menu
// characters have empty part lists, so the winner and the rivals draw
// nothing.
inline AwardRoad celebration_road() {
    const program_road::RaceRoad race = program_road::race_road(0, 0);
    AwardRoad r;
    const std::vector<Stage> raced = race.stages();
    for (std::size_t i = 0; i < raced.size(); i++)
        r.add(raced[i].name, raced[i].input, raced[i].capture, raced[i].states, raced[i].hold);
    // The save slot screen finds the note and reads it, and its question
    // (keep the record?) opens by itself on its top answer, which the A
    // after the prompt takes: where a fresh Pak's road asks with that A and
    // answers with the next, this road waits for the question before it.
    const std::string fresh_pak = "521 1 A\n531 1 -\n532 wait 800EC9D0=0003\n591 1 A\n601 1 -\n";
    const std::string with_note = "520 wait 800EC9D0=0003\n521 1 A\n531 1 -\n";
    std::string& setup = r.inputs.at(2);
    const std::size_t at = setup.find(fresh_pak);
    if (at == std::string::npos) throw std::logic_error("the program road's save slot presses have changed");
    setup.replace(at, fresh_pak.size(), with_note);
    constexpr uint32_t payout_a = 2176;
    static_assert(drimzel::packed::menu_fade_alpha.address() == 0x800DEF14u, "the waits name menuFadeAlpha");
    const auto f = [](uint32_t frame) { return std::to_string(frame); };
    const uint32_t cleared = payout_a + 14, sprite = cleared + 75, fading = sprite + 2;
    r.add("the celebration: the podium, the winner, the rivals and the banner's flight",
          f(payout_a) + " 1 A\n" + f(payout_a + 10) + " 1 -\n" + f(payout_a + 12) +
              " wait updatePassAwardCelebrationFadeIn\n" + f(cleared) + " wait 800DEF14=0000\n",
          cleared + 3, {"2:openEndingCreditsIfUnlockedFlow", "4:updatePassAwardCelebrationFadeIn"});
    r.add("the celebration: the banner sprite and the pass label", "", sprite,
          {"2:openEndingCreditsIfUnlockedFlow", "4:updatePassAwardCelebrationFadeIn"});
    // The fade darkens every frame drawn: the window may show any of the
    // twelve from the capture on, and no wait holds the script among them.
    constexpr uint32_t fade_window = 12;
    r.add("the celebration's fade-out", f(fading) + " wait updatePassAwardCelebrationFadeOut\n", fading + 12,
          {"2:openEndingCreditsIfUnlockedFlow", "4:updatePassAwardCelebrationFadeOut"}, "", fade_window);
    r.next = fading + 12 + fade_window;
    return r;
}

} // namespace program_award
