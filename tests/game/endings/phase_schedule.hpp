// The order of the ending's cues: for each value of `creditsPhase`, the
// states that store it and the states that wait for it. The oracle of a
// run of the whole ending: each cue is stored by one of its setters, in
// this order, and each waiter leaves in a frame in which its cue holds.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace endingtest {

// Pairs a table of cue order with a reader of the address index, so that a test can check the
// table's spelling against real function names. The table is built once and shared, while the
// index is parsed afresh on each call. The two halves meet only through text: a state is named
// here by its string, and the schedule test looks that string up among the names the index reader
// returns. Neither half touches game memory or runs a state, so comparing a run with the table is
// left to the caller.
struct Cue {
    // Equals the entry's position in the table, so the row for cue 0x10 is schedule[16]. The
    // schedule test checks this for each row, which means a new row has to go in at its own
    // number.
    uint16_t phase;
    // Never empty in the table. Two names mean that either state may be the one that stores the
    // cue, as in rows 0x26 and 0x27. The pointers refer to string literals, so nothing has to be
    // freed, but == on them would compare addresses; convert to std::string before comparing, as
    // the schedule test does through its set.
    std::vector<const char*> set_by;
    // May be empty: no state is listed as waiting for 0x1F, 0x25, 0x26 or 0x27, so code that walks
    // the table must not take a first element for granted. A state can stand in several rows, such
    // as updateEndingCreditsTransitionSnowflakeIconIdle under 0x10, 0x20 and 0x33.
    std::vector<const char*> awaited_by;
};

// Read a state's cue from its row and not from the number in its name, because the two can differ:
// waitEndingBraskoPhase0B is listed under 0x0A as well as 0x0B, and waitEndingBraskoPhase39 waits
// for 0x39 but stores 0x10. One state may also link several cues: updateEndingBraskoWaitForPhase06
// waits for 0x04, stores 0x05 and then waits for 0x06.
inline const std::vector<Cue>& phase_schedule() {
    // Built on the first call and kept until the program ends. As the function is inline, all test
    // files that include this header share the one table.
    static const std::vector<Cue> schedule = {
        {0x00, {"initEndingCreditsFlow"}, {"updateEndingCreditsPageText"}},
        {0x01, {"updateEndingCreditsPageText"}, {"waitEndingBraskoPhase01"}},
        {0x02, {"updateEndingBraskoEnterToCenter"}, {"waitEndingKorvelPhase2"}},
        {0x03,
         {"updateEndingCreditsPhaseAdvanceSparkle"},
         {"waitEndingKorvelPhase3", "updateEndingCreditsDelayedSparkle"}},
        {0x04, {"updateEndingCreditsDelayedSparkle"}, {"updateEndingBraskoWaitForPhase06", "waitEndingBraskoPhase04"}},
        {0x05, {"updateEndingBraskoWaitForPhase06"}, {"updateEndingKorvelWaitPhase5To7", "waitEndingKorvelPhase5"}},
        {0x06, {"updateEndingKorvelWaitPhase5To7"}, {"updateEndingBraskoWaitForPhase06"}},
        {0x07, {"updateEndingBraskoRepeatAnimThenPhase07"}, {"updateEndingKorvelWaitPhase5To7"}},
        {0x08, {"updateEndingKorvelSlideLeftToAura"}, {"waitEndingBraskoPhase08Aura"}},
        {0x09, {"updateEndingKorvelLongWaitSetShadow"}, {"waitEndingPimraPhase9"}},
        {0x0A, {"updateEndingKorvelLongWaitSetShadow"}, {"waitEndingBraskoPhase0B"}},
        {0x0B,
         {"updateEndingKorvelAfterPhase0DAnim"},
         {"waitEndingBraskoPhase0B", "updateEndingPimraEnterUntilPhase0B"}},
        {0x0C, {"updateEndingBraskoStartPhase0CAuras"}, {"waitEndingPimraPhase0C"}},
        {0x0D, {"updateEndingPimraRepeatAnimThenVanish"}, {"waitEndingKorvelPhase0D"}},
        {0x0E, {"updateEndingKorvelExitRightSetPhase0E"}, {"waitEndingPimraPhase0E"}},
        {0x0F, {"updateEndingPimraExitRightSetPhase0F"}, {"waitEndingBraskoPhase0F"}},
        {0x10,
         {"waitEndingBraskoPhase39"},
         {"waitEndingKorvelPhase10Aura", "updateEndingCreditsTransitionSnowboardIconWaitStart",
          "updateEndingCreditsTransitionSnowflakeIconIdle"}},
        {0x11, {"updateEndingKorvelSlideRightSetPhase11"}, {"waitEndingPimraPhase11"}},
        {0x12,
         {"updateEndingPimraSlideFarLeftSetPhase12"},
         {"waitEndingKorvelPhase12", "updateEndingCreditsPimraRunDust"}},
        {0x13,
         {"waitEndingKorvelRotationPhase14"},
         {"waitEndingWuldoPhase13", "waitEndingQuennaPhase13", "updateEndingCreditsTransitionSnowboardIconFastSpin"}},
        {0x14,
         {"updateEndingQuennaSlideLeftSetPhase14"},
         {"waitEndingKorvelRotationPhase14", "updateEndingCreditsTransitionSnowflakeIconForwardSpin"}},
        {0x15,
         {"updateEndingKorvelSlideRightBurst"},
         {"waitEndingWuldoPhase15", "waitEndingQuennaPhase15", "waitEndingCreditsTumblingSnowboardPhase15"}},
        {0x16, {"waitEndingWuldoPhase17"}, {"updateEndingQuennaSlideRightUntilPhase16"}},
        {0x17, {"updateEndingQuennaSlideLeftUntilPhase17"}, {"waitEndingKorvelPhase17", "waitEndingWuldoPhase17"}},
        {0x18,
         {"updateEndingQuennaWaitThenSetPhase18"},
         {"updateEndingKorvelSlideLeftUntilPhase18", "updateEndingWuldoSlideRightUntilPhase18"}},
        {0x19, {"waitEndingQuennaPhase19"}, {"waitEndingKorvelPhase19"}},
        {0x1A, {"updateEndingQuennaSlideRightSetPhase1A"}, {"waitEndingKorvelPhase1A"}},
        {0x1B,
         {"updateEndingQuennaWaitBeforePhase1B"},
         {"waitEndingKorvelPhase1B", "updateEndingCreditsTumblingSnowboardWaitForRemove"}},
        {0x1C, {"updateEndingQuennaSlideLeftSetPhase1C"}, {"waitEndingWuldoPhase1C"}},
        {0x1D,
         {"updateEndingWuldoExitLeftSetPhase1D"},
         {"updateEndingQuennaRepeatAnimUntilPhase20", "waitEndingQuennaPhase1D"}},
        {0x1E, {"updateEndingQuennaRepeatAnimUntilPhase20"}, {"waitEndingKorvelPhase1E", "waitEndingWuldoPhase1E"}},
        {0x1F, {"updateEndingKorvelAfterVanishWait"}, {}},
        {0x20,
         {"updateEndingWuldoAfterVanishWait"},
         {"updateEndingQuennaSlideRightSetPhase21", "updateEndingQuennaRepeatAnimUntilPhase20",
          "updateEndingCreditsTransitionSnowboardIconExpandSpin", "updateEndingCreditsTransitionSnowflakeIconIdle"}},
        {0x21,
         {"updateEndingQuennaSlideRightSetPhase21"},
         {"updateEndingWuldoDiagonalSlideSetPhase22", "waitEndingWuldoPhase21Aura"}},
        {0x22, {"updateEndingWuldoDiagonalSlideSetPhase22"}, {"waitEndingKorvelPhase22Aura"}},
        {0x23, {"updateEndingKorvelSlideRightSetPhase23"}, {"waitEndingQuennaPhase23"}},
        {0x24, {"updateEndingKorvelDiagonalSlideSetPhase24"}, {"waitEndingWuldoBeforeDiagonalSlide"}},
        {0x25, {"updateEndingWuldoSlideLeftSetPhase25"}, {}},
        {0x26, {"updateEndingKorvelSlideLeftSetPhase26", "startEndingWuldoPhase26Slide"}, {}},
        {0x27, {"startEndingKorvelPhase27Slide", "updateEndingWuldoWaitThenSetPhase27"}, {}},
        {0x28, {"updateEndingQuennaSlideRightSetPhase28"}, {"waitEndingKorvelPhase28", "waitEndingWuldoPhase28"}},
        {0x29, {"updateEndingWuldoSlideRightToPose"}, {"waitEndingPimraPhase29"}},
        {0x2A,
         {"updateEndingPimraRunRightThenPhase2A"},
         {"waitEndingKorvelPhase2A", "waitEndingWuldoPhase2A", "updateEndingCreditsTransitionSnowboardIconSlowSpin",
          "updateEndingCreditsTransitionSnowflakeIconReverseSpin"}},
        {0x2B, {"updateEndingKorvelRunLeftThenPhase2B"}, {"waitEndingPimraPhase2B"}},
        {0x2C, {"updateEndingWuldoWaitThenSetPhase2C"}, {"waitEndingQuennaPhase2C"}},
        {0x2D,
         {"updateEndingQuennaRunLeftSetPhase2D"},
         {"updateEndingKorvelDriftAfterPhase2D", "updateEndingPimraDriftAfterPhase2D",
          "updateEndingWuldoDriftAfterPhase2D"}},
        {0x2E, {"updateEndingQuennaSlideLeftSetPhase2E"}, {"waitEndingPimraPhase2E"}},
        {0x2F,
         {"updateEndingPimraDashRightSetPhase2F"},
         {"waitEndingKorvelPhase2F", "waitEndingWuldoPhase2F", "updateEndingCreditsCharacterLoopingSparkle"}},
        {0x30, {"updateEndingKorvelVanishRetreat"}, {"waitEndingPimraPhase30Vanish"}},
        {0x31,
         {"updateEndingWuldoDashOffLeftSetPhase31"},
         {"updateEndingQuennaSlideLeftFromFarRight", "waitEndingQuennaPhase31"}},
        {0x32, {"updateEndingQuennaSlideLeftFromFarRight"}, {"waitEndingPimraPhase32Aura"}},
        {0x33,
         {"updateEndingPimraSlideLeftSetPhase33"},
         {"updateEndingWuldoSlideLeftFromFarRight", "waitEndingWuldoPhase33Aura",
          "updateEndingCreditsTransitionSnowboardIconWaitSecondSpin",
          "updateEndingCreditsTransitionSnowflakeIconIdle"}},
        {0x34,
         {"updateEndingWuldoSlideLeftFromFarRight"},
         {"waitEndingKorvelPhase34", "updateEndingKorvelSlideLeftFromFarRight"}},
        {0x35,
         {"updateEndingKorvelSlideLeftFromFarRight"},
         {"updateEndingQuennaSlideLeftSetPhase36", "waitEndingQuennaPhase35"}},
        {0x36, {"updateEndingQuennaSlideLeftSetPhase36"}, {"waitEndingPimraPhase36"}},
        {0x37, {"updateEndingPimraSlideLeftSetPhase37"}, {"waitEndingKorvelPhase37"}},
        {0x38,
         {"waitEndingKorvelPhase37"},
         {"waitEndingPimraPhase38", "waitEndingWuldoPhase38", "waitEndingQuennaPhase38"}},
        {0x39,
         {"updateEndingKorvelSlowRotationWipe"},
         {"waitEndingBraskoPhase39", "updateEndingCreditsTransitionSnowboardIconSecondSpin"}},
        {0x3A,
         {"updateEndingBraskoEnterForPhase3A"},
         {"waitEndingKorvelPhase3A", "waitEndingPimraPhase3A", "waitEndingWuldoPhase3A", "waitEndingQuennaPhase3A",
          "updateEndingCreditsTransitionSnowboardIconFinalSpin",
          "updateEndingCreditsTransitionSnowflakeIconReverseSpin"}},
        {0x3B, {"updateEndingWuldoSlideLeftSetPhase3B"}, {"updateEndingKorvelExitUntilPhase3B"}},
        {0x3C,
         {"updateEndingKorvelTumbleToPhase3C"},
         {"updateEndingPimraExitUntilPhase3C", "updateEndingQuennaExitUntilPhase3C"}},
        {0x3D, {"updateEndingWuldoSetPhase3D"}, {"waitEndingBraskoPhase3D"}},
        {0x3E, {"updateEndingBraskoWaitThenFinalPhase"}, {"waitEndingWuldoPhase3E"}},
        {0x3F,
         {"updateEndingWuldoWaitBeforePhase40"},
         {"updateEndingKorvelSpinUntilPhase3F", "updateEndingPimraSpinUntilPhase3F",
          "updateEndingQuennaSpinUntilPhase3F"}},
        {0x40,
         {"updateEndingQuennaPhase40Prep"},
         {"waitEndingKorvelPhase40", "waitEndingPimraPhase40", "updateEndingBraskoWaitThenFinalPhase",
          "waitEndingWuldoPhase40"}},
        {0x41,
         {"updateEndingKorvelStartFinalPose"},
         {"updateEndingPimraStartFinalPose", "updateEndingBraskoStartFinalPose", "updateEndingWuldoStartFinalPose",
          "updateEndingQuennaStartFinalPose"}},
        {0x42, {"updateEndingKorvelFinalPose"}, {"updateEndingCreditsTransitionLogoWipeWaitClose"}},
        {0x43,
         {"updateEndingCreditsTransitionLogoWipeClose"},
         {"updateEndingCreditsFlow", "updateEndingCreditsTheEndTextFadeIn"}},
    };
    // A reference to the static table, so callers can hold on to it or to its rows without
    // copying; const keeps one test from changing the order another test sees.
    return schedule;
}

// The game functions of the project's address index (DRIMZEL_ADDRESS_INDEX), by name.
inline std::map<std::string, uint32_t> indexed_functions() {
    // Keyed by name, so iteration runs in alphabetical order and not in the order of the index or
    // of the addresses.
    std::map<std::string, uint32_t> out;
    // The macro must be defined as a path wherever this header is included, even if this function
    // is not called. A file that can't be opened raises no error here: the loop below reads
    // nothing and the map comes back empty, which is why the schedule test asserts that it found
    // names before it looks any up.
    std::ifstream in(DRIMZEL_ADDRESS_INDEX);
    for (std::string line; std::getline(in, line);) {
        // Only a '#' in the first column marks a comment; an indented one would be split into
        // cells like a row.
        if (line.empty() || line[0] == '#') continue;
        // A stream for each row keeps a short row from taking its missing cells out of the next
        // line.
        std::istringstream cells(line);
        // Declared inside the loop so that they start empty for each row. With only two cells the
        // third read fails and kind stays empty, so the row is passed over instead of inheriting
        // the previous row's kind.
        std::string name, address, kind;
        std::getline(cells, name, '\t');
        std::getline(cells, address, '\t');
        std::getline(cells, kind, '\t');
        // The kind must match exactly, and the address is parsed only after it does, so rows of
        // other kinds may hold something else in that cell. Base 16 accepts digits with or without
        // 0x: a cell "80001000" gives 0x80001000. A function row whose address has no leading hex
        // digits makes stoul throw, which ends the read with an exception. If a name occurs twice,
        // the later row wins.
        if (kind == "function") out[name] = (uint32_t)std::stoul(address, nullptr, 16);
    }
    // Each call opens and parses the file again, so keep the result when looking up many names.
    return out;
}

} // namespace endingtest
