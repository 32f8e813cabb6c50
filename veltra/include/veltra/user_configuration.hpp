#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>

namespace Veltra {

// The user's renderer settings. Stored as "veltra.json" in the renderer's
// data folder through ConfigurationJSON.
struct UserConfiguration {
    enum class GraphicsAPI : int32_t { D3D12, Vulkan, Metal, Automatic };
    enum class Resolution : int32_t { Original, WindowIntegerScale, Manual };
    enum class Antialiasing : int32_t { None, MSAA2X, MSAA4X, MSAA8X };
    enum class Filtering : int32_t { Nearest, Linear, AntiAliasedPixelScaling };
    enum class AspectRatio : int32_t { Original, Expand, Manual };
    enum class Upscale2D : int32_t { Original, ScaledOnly, All };
    enum class RefreshRate : int32_t { Original, Display, Manual };
    enum class InternalColorFormat : int32_t { Standard, High, Automatic };
    enum class HardwareResolve : int32_t { Disabled, Enabled, Automatic };

    // 0: a swap chain of two images; 1: three.
    using DisplayBuffering = int32_t;

    static constexpr int32_t ResolutionMultiplierLimit = 32;

    // Valid ranges that validate() enforces.
    static constexpr double ResolutionMultiplierMin = 0.0;
    static constexpr int32_t DownsampleMultiplierMin = 1;
    static constexpr int32_t DownsampleMultiplierMax = 32;
    static constexpr double AspectTargetMin = double(0.1f);
    static constexpr double AspectTargetMax = 100.0;
    static constexpr int32_t RefreshRateTargetMin = 10;
    static constexpr int32_t RefreshRateTargetMax = 1000;

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    DisplayBuffering displayBuffering = 0;
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;
    int32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = double(16.0f / 9.0f);
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = double(16.0f / 9.0f);
    Upscale2D upscale2D = Upscale2D::ScaledOnly;
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    int32_t refreshRateTarget = 60;
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    bool idleWorkActive = true;
    bool developerMode = false;

    UserConfiguration() = default;

    // Clamps every field to its range, in place. An API this platform lacks
    // becomes Automatic.
    void validate();

    uint32_t msaaSampleCount() const;
    static uint32_t msaaSampleCount(Antialiasing antialiasing);
    static bool isGraphicsAPISupported(GraphicsAPI api);
    static GraphicsAPI resolveGraphicsAPI(GraphicsAPI api);

    bool operator==(const UserConfiguration&) const = default;
};

// Reads and writes a UserConfiguration as JSON: one object whose key
// "configuration" holds one key per field.
struct ConfigurationJSON {
    // Fields that are missing keep their defaults. On malformed content the
    // error is printed, the configuration is reset to its defaults and the
    // result is false. The caller validates after a successful read.
    static bool read(UserConfiguration& config, std::istream& stream);

    // Four-space indent and a final newline; false when the stream broke.
    static bool write(const UserConfiguration& config, std::ostream& stream);

    // The configuration file itself.
    //
    // load: reads and validates; false when the file does not open or does
    // not read. A file that does not read is copied beside itself as
    // "<name>.bad" first, so the defaults the caller then writes over it do
    // not lose the user's file.
    static bool load(UserConfiguration& config, const std::filesystem::path& path);

    // save: writes a temporary file beside the target, flushes it to disk and
    // renames it over the target, so a crash or a full disk never leaves a
    // half-written file. False (the old file untouched) on any failure.
    static bool save(const UserConfiguration& config, const std::filesystem::path& path);
};

} // namespace Veltra
