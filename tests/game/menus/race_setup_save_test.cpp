#include "race_setup_fixture.hpp"
