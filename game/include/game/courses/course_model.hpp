// The course model render task: the course's static geometry and its
// backdrop, drawn in every viewport from the course model asset.
#pragma once

#include <array>
#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

// The states and draw callbacks, by game address.
namespace vram {
constexpr uint32_t updateRaceCourseModelRenderTask = 0x8006A74Cu;
constexpr uint32_t renderRaceCourseModel = 0x80069BECu;
constexpr uint32_t renderRaceCourseBackdrop = 0x80069E50u;
} // namespace vram

// The task's data.
struct course_model_task : recomp::Record<callback_tasks::task::size> {
    // `backdropMatrix`: the matrix of the last backdrop draw, 0 when the
    // frame scratch could not hold it.
    static constexpr auto backdrop_matrix = field<uint32_t>(0x44);
};

// Segment-2 display lists of the course model asset, by course id.
struct CourseModelLists {
    uint32_t model;
    std::array<uint32_t, 2> backdrop; // the second is 0 where a course has one
};
constexpr std::array<CourseModelLists, 10> course_model_lists = {{
    {0x02008900u, {0x020089E0u, 0x02008D50u}},
    {0x02008E30u, {0x02008F80u, 0}},
    {0x02008628u, {0x02008790u, 0}},
    {0x0200B400u, {0x0200B4E0u, 0}},
    {0x0200BD48u, {0x0200BF40u, 0}},
    {0x0200C060u, {0x0200C238u, 0x0200C7A8u}},
    {0x0200B7B8u, {0x0200B8C8u, 0}},
    {0x02006430u, {0x02006548u, 0}},
    {0x020067B0u, {0x02006880u, 0}},
    {0x020057D8u, {0x020058A8u, 0}},
}};

} // namespace drimzel::courses

extern "C" {
void initRaceCourseModelRenderTask(uint8_t* rdram, recomp_context* ctx);
void updateRaceCourseModelRenderTask(uint8_t* rdram, recomp_context* ctx);
void renderRaceCourseModel(uint8_t* rdram, recomp_context* ctx);
void renderRaceCourseBackdrop(uint8_t* rdram, recomp_context* ctx);
}
