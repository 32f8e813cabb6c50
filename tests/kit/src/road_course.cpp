#include "testkit/road_course.hpp"

namespace testkit {

void plant_road_course(synthetic_rom&) {}

void plant_road_characters(synthetic_rom&) {}

} // namespace testkit
