/*
 * Checks the message texts for three mod error enums, including numbers that have no enumerator,
 * and the text that joins a code load error with its parameter. Integers are cast to the enums to
 * reach the fallback messages.
 */
#include "recomp/mod_errors.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace recomp::mods;

TEST(ModErrors, TextsAndFallbacks) {
    EXPECT_EQ(error_to_string(ModOpenError::Good), "Good");
    EXPECT_EQ(error_to_string(ModLoadError::Good), "Good");
    EXPECT_EQ(error_to_string(CodeModLoadError::Good), "Good");
    EXPECT_EQ(error_to_string(ModOpenError::DuplicateEnumStrings),
              "Duplicate enum strings found in mod.json (enum strings are case insensitive)");
    EXPECT_EQ(error_to_string((ModOpenError)21), "Unknown mod opening error: 21");
    EXPECT_EQ(error_to_string((ModOpenError)-3), "Unknown mod opening error: -3");
    EXPECT_EQ(error_to_string(ModLoadError::InvalidRomPatch), "Invalid ROM patch");
    EXPECT_EQ(error_to_string((ModLoadError)8), "Unknown mod loading error 8");
    // The number is printed signed, and unlike the opening errors no colon stands before it.
    EXPECT_EQ(error_to_string((ModLoadError)-1), "Unknown mod loading error -1");
    EXPECT_EQ(error_to_string(CodeModLoadError::ApiVersionUnsupported), "Mod DLL has an unsupported API version");
    for (int v = 0; v <= 23; v++) {
        // Searching backwards from position 0 tests the prefix alone, so npos means a real text
        // exists.
        EXPECT_EQ(error_to_string((CodeModLoadError)v).rfind("Unknown", 0), std::string::npos) << v;
    }
    EXPECT_EQ(code_load_error_param(CodeModLoadError::ImportNotFound, "dep:func"),
              "Imported function not found:dep:func");
    // An empty parameter drops the colon too.
    EXPECT_EQ(code_load_error_param(CodeModLoadError::RecompileFailed, ""), "Failed to recompile mod");
}

} // namespace
