/*
 * Checks that CommandWarning::format expands printf-style arguments into its message without
 * cutting or padding the text, from an empty result up to thousands of characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "veltra/warning.hpp"

using Veltra::CommandWarning;

TEST(CommandWarning, FormatKeepsTheWholeMessage) {
    const CommandWarning tile = CommandWarning::format(
        "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher value than the right "
        "coordinate. Only one column of pixels can be used.",
        3u);
    EXPECT_EQ(tile.message, "Texture tile #3: The tile uses horizontal clamp, but the left coordinate is a higher "
                            "value than the right coordinate. Only one column of pixels can be used.");
    // The C string length stops at the first null character, so equality shows that the size
    // counts neither the terminator nor any bytes after it.
    EXPECT_EQ(tile.message.size(), std::char_traits<char>::length(tile.message.c_str()));

    const CommandWarning load = CommandWarning::format(
        "Load Operation #%u: RDP::loadTile called with texture image siz %u and tile descriptor #%u with siz %u. "
        "Pixel size mismatch might not work correctly.",
        12u, 2u, 7u, 0u);
    EXPECT_EQ(load.message, "Load Operation #12: RDP::loadTile called with texture image siz 2 and tile descriptor "
                            "#7 with siz 0. Pixel size mismatch might not work correctly.");

    // The result is 10001 characters long, so formatting through a smaller fixed buffer would show
    // up as a shortened message.
    const std::string big(10000, 'w');
    EXPECT_EQ(CommandWarning::format("%s!", big.c_str()).message, big + "!");
}

TEST(CommandWarning, EmptyTextGivesAnEmptyMessage) {
    // The format itself is not empty, only its expansion, so a formatted length of zero has to
    // count as a normal result.
    const char* empty = "";
    EXPECT_EQ(CommandWarning::format("%s", empty).message, "");
}
