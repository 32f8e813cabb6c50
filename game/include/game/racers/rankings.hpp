// The racers' places, progress keys, finish and score; the lateral path
// offsets of the course lines.
#pragma once

#include <cstdint>

#include "game/race/race_prompts.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers {

// `raceRankOrder`: byte k is the racer index in place k (0 leads).
constexpr recomp::GlobalArray<uint8_t, 4> rank_order{0x80121D70u};

// Score limits of addRacePlayerScore.
constexpr int32_t max_score = 99999;

// The offset table: four u32 a course (one a line), each the address of an
// s8 array indexed by path point; an element v is the offset v << 18.
constexpr uint32_t path_offset_table = 0x800DDE74u;
constexpr uint32_t path_line_count = 4;

namespace entry {
constexpr uint32_t initFinalLapPrompt = race::vram::initFinalLapPrompt;
} // namespace entry

} // namespace drimzel::racers

extern "C" {
void getRacePlayerRankingProgress(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerRankings(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerFinalLapStatus(uint8_t* rdram, recomp_context* ctx);
void addRacePlayerScore(uint8_t* rdram, recomp_context* ctx);
void getRacePlayerPathOffset(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerSmoothedPathOffset(uint8_t* rdram, recomp_context* ctx);
void resolveRacePlayerBodyCollisions(uint8_t* rdram, recomp_context* ctx);
void tryApplyRacePlayerItemHit(uint8_t* rdram, recomp_context* ctx);
void applyItemHitToRacePlayersInsideSphere(uint8_t* rdram, recomp_context* ctx);
void isRacePlayerInsideCylinder(uint8_t* rdram, recomp_context* ctx);
void pushRacePlayerOutOfCylinder(uint8_t* rdram, recomp_context* ctx);
void pushRacePlayersOutOfCylinderAndApplyItemHit(uint8_t* rdram, recomp_context* ctx);
void pushRacePlayerOutOfCylinderAndApplyItemHit(uint8_t* rdram, recomp_context* ctx);
void pushRacePlayersOutOfCylinderOrApplyItemHit(uint8_t* rdram, recomp_context* ctx);
}
