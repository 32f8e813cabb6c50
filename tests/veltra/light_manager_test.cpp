/*
 * Feeds hand-made light records to the light manager and checks the sun and ambient light it
 * estimates from them. A test writes records into a byte table with setLight, passes that table
 * and an index to one of the process calls, then reads the accumulated lists or asks for an
 * estimate. The manager gathers state across calls, so the order of the lights matters, and reset
 * has to come between two independent scenes within one test. Expected colours are channel values
 * divided by 255, and directions are signed bytes divided by 127.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "veltra/light_manager.hpp"

using namespace Veltra;

namespace {

// The RSP's light table: 16-byte N64 records, every word in host order.
class LightManagerTest : public ::testing::Test {
protected:
    std::array<uint8_t, 8 * 16> table{};
    LightManager lights;

    // Builds the record in big-endian byte order first. The colour is written twice, the signed
    // direction starts at byte 8, and byte 3 holds the point flag.
    void setLight(int index, uint8_t r, uint8_t g, uint8_t b, int8_t x, int8_t y, int8_t z, uint8_t pointFlag = 0) {
        const uint8_t record[16] = {r, g, b, pointFlag, r, g, b, 0, uint8_t(x), uint8_t(y), uint8_t(z), 0};
        // XOR with 3 reverses the bytes inside each 32-bit word, so record byte 0 lands at offset
        // 3 and the direction's x, byte 8, at offset 11.
        for (int k = 0; k < 16; ++k) table[index * 16 + (k ^ 3)] = record[k];
    }
    LightRecords records() const { return table; }
};

void expectNear(const interop::float3& a, const float3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

} // namespace

TEST_F(LightManagerTest, SameDirectionMerges) {
    setLight(0, 255, 0, 0, 0, 127, 0);
    setLight(1, 0, 0, 255, 0, 127, 0);
    setLight(2, 0, 255, 0, -127, 0, 0);
    for (uint32_t i = 0; i < 3; ++i) lights.processLight(records(), i, false);
    ASSERT_EQ(lights.directionals.size(), 2u);
    EXPECT_EQ(lights.directionals[0].direction, float4(0, 1, 0, 0));
    // A light weighs the sum of its channels: red adds 1 and blue adds 1. The merged entry thus
    // outweighs the green light, whose weight is 1.
    EXPECT_EQ(lights.directionals[0].weight, 2.0f);
    EXPECT_EQ(lights.directionals[1].direction, float4(-1, 0, 0, 0));

    const interop::PointLight sun = lights.estimatedSunLight(1.0f, 10.0f);
    // The two merged colours sum to (1, 0, 1) and are halved, while the position is the direction
    // times the distance of 10.
    expectNear(sun.diffuseColor, float3(0.5f, 0, 0.5f));
    expectNear(sun.direction, float3(0, 1, 0));
    expectNear(sun.position, float3(0, 10, 0));
}

TEST_F(LightManagerTest, DefaultSunWithoutLitDirectionals) {
    // A black light still gets an entry, but its weight of 0 must not make it the sun, so the
    // built-in one is returned.
    setLight(0, 0, 0, 0, 0, 127, 0);
    lights.processLight(records(), 0, false);
    ASSERT_EQ(lights.directionals.size(), 1u);
    EXPECT_EQ(lights.directionals[0].weight, 0.0f);

    const interop::PointLight sun = lights.estimatedSunLight(2.0f, 100.0f);
    expectNear(sun.diffuseColor, float3(1.6f, 1.4f, 1.2f));
    expectNear(sun.specularColor, float3(0.8f, 0.7f, 0.6f));
    // The default direction (0.5, 1, 0) has length sqrt(1.25), so a distance of 100 puts the sun
    // near (44.7, 89.4, 0), while the direction itself stays unnormalised.
    expectNear(sun.position, float3(100 * 0.5f / std::sqrt(1.25f), 100 / std::sqrt(1.25f), 0));
    expectNear(sun.direction, float3(0.5f, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(sun.pointRadius, 1.0f);
    EXPECT_EQ(sun.attenuationRadius, 1e11f);
    EXPECT_EQ(sun.spotFalloffCosine, 1.0f);
    EXPECT_EQ(sun.spotMaxCosine, 1.0f);
    EXPECT_EQ(sun.shadowOffset, 0.0f);
    EXPECT_EQ(sun.attenuationExponent, 1.0f);
    EXPECT_EQ(sun.flickerIntensity, 0.0f);
    EXPECT_EQ(sun.groupBits, 1u);
}

// The weights are 300/255, 600/255 and 600/255. Lights 1 and 2 tie, and the earlier one, pointing
// along +z, has to win.
TEST_F(LightManagerTest, HeaviestLightIsTheSunFirstOfEqualsWins) {
    setLight(0, 100, 100, 100, 127, 0, 0);
    setLight(1, 200, 200, 200, 0, 0, 127);
    setLight(2, 200, 200, 200, 0, -127, 0);
    for (uint32_t i = 0; i < 3; ++i) lights.processDirLight(records(), i);
    const interop::PointLight sun = lights.estimatedSunLight(1.0f, 1.0f);
    expectNear(sun.direction, float3(0, 0, 1));
    expectNear(sun.diffuseColor, float3(200 / 255.0f));
    // The stored direction is not normalised; the position is.
    lights.reset();
    setLight(0, 255, 255, 255, 64, 0, 0);
    lights.processLight(records(), 0, false);
    const interop::PointLight half = lights.estimatedSunLight(1.0f, 3.0f);
    expectNear(half.direction, float3(64 / 127.0f, 0, 0));
    expectNear(half.position, float3(3, 0, 0));
}

TEST_F(LightManagerTest, PointLightsAreSkippedOnRequest) {
    setLight(0, 255, 255, 255, 0, 127, 0, 1);
    lights.processLight(records(), 0, true);
    EXPECT_TRUE(lights.directionals.empty());
    lights.processPointLight(records(), 0);
    EXPECT_TRUE(lights.directionals.empty());
    // With skipping off, the flagged record is taken as a directional light. The later
    // processDirLight call merges into the same entry, so white counts twice: 3 + 3 = 6.
    lights.processLight(records(), 0, false);
    EXPECT_EQ(lights.directionals.size(), 1u);
    lights.processDirLight(records(), 0);
    EXPECT_EQ(lights.directionals.size(), 1u);
    EXPECT_FLOAT_EQ(lights.directionals[0].weight, 6.0f);
}

TEST_F(LightManagerTest, AmbientAverage) {
    setLight(0, 255, 255, 255, 0, 0, 0);
    // Records 1 and 2 are still zero, yet they count in the divisor: a sum of 1 over three lights
    // gives 1/3.
    for (uint32_t i = 0; i < 3; ++i) lights.processAmbientLight(records(), i);
    EXPECT_EQ(lights.ambientCount, 3u);
    const float4 ambient = lights.estimatedAmbientLight(1.0f);
    EXPECT_FLOAT_EQ(ambient.x, 1.0f / 3);
    EXPECT_FLOAT_EQ(ambient.y, 1.0f / 3);
    EXPECT_FLOAT_EQ(ambient.z, 1.0f / 3);
    EXPECT_EQ(ambient.w, 0.0f);
    lights.reset();
    EXPECT_EQ(lights.ambientCount, 0u);
    EXPECT_EQ(lights.ambientSum, float4());
}

TEST_F(LightManagerTest, IndexWithoutRecordIsIgnored) {
    setLight(7, 255, 255, 255, 0, 127, 0);
    lights.processLight(records(), 8, false);
    lights.processAmbientLight(records(), 8);
    // The span ends one byte short of record 7, so the index is in range for the table but the
    // record is incomplete and must be ignored.
    lights.processLight(records().first(7 * 16 + 15), 7, false);
    EXPECT_TRUE(lights.directionals.empty());
    EXPECT_EQ(lights.ambientCount, 0u);
    lights.processLight(records(), 7, false);
    EXPECT_EQ(lights.directionals.size(), 1u);
}

TEST_F(LightManagerTest, LitLightWithoutDirectionGivesFiniteSun) {
    // Normalising a zero direction would divide by zero, and the resulting NaN would spread into
    // the sun's position.
    setLight(0, 255, 128, 0, 0, 0, 0);
    lights.processLight(records(), 0, false);
    const interop::PointLight sun = lights.estimatedSunLight(1.0f, 100.0f);
    EXPECT_TRUE(std::isfinite(sun.position.x) && std::isfinite(sun.position.y) && std::isfinite(sun.position.z));
    expectNear(sun.diffuseColor, float3(1.0f, 128 / 255.0f, 0.0f));
}
