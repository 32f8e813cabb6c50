#include "testkit/road_tables.hpp"

namespace testkit {

void plant_race_texts(synthetic_rom& rom) { (void)rom; }

} // namespace testkit
