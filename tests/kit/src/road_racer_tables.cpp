#include "testkit/road_tables.hpp"

namespace testkit {

void plant_racer_tables(synthetic_rom& rom) { (void)rom; }

} // namespace testkit
