#include "testkit/road_tables.hpp"

namespace testkit {

void plant_effect_data(synthetic_rom& rom) { (void)rom; }

} // namespace testkit
