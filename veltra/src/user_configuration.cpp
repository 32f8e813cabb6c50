/*
 * Turns the renderer configuration into JSON and back, and keeps its values within their limits.
 * Loading parses the file into a fresh configuration, hands it over only when every field was
 * read, and then validates it. A file that fails to parse gives the defaults, and a copy of it is
 * kept beside it. Saving builds the whole text in memory before it replaces the file. The same
 * name tables serve both directions, so the strings written are those looked up on reading.
 */
#include "veltra/user_configuration.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "drimzel/durable_file.hpp"
#include "drimzel/log.hpp"
#include "json_enum.hpp"

namespace Veltra {

using json = nlohmann::json;
using Config = UserConfiguration;

namespace {

// ---------------------------------------------------------------------------
// Enumeration strings (json_enum.hpp).

constexpr EnumTable<Config::GraphicsAPI, 4> GraphicsAPINames{{
    {Config::GraphicsAPI::D3D12, "D3D12"},
    {Config::GraphicsAPI::Vulkan, "Vulkan"},
    {Config::GraphicsAPI::Metal, "Metal"},
    {Config::GraphicsAPI::Automatic, "Automatic"},
}};

// These strings are the file format: changing one cuts the link to files that were saved with the
// old name.
constexpr EnumTable<Config::Resolution, 3> ResolutionNames{{
    {Config::Resolution::Original, "Original"},
    {Config::Resolution::WindowIntegerScale, "WindowIntegerScale"},
    {Config::Resolution::Manual, "Manual"},
}};

// A new enumerator needs more than a row here: the entry count in the type, the upper bound in
// validate if it comes last, and a case in msaaSampleCount, which otherwise reports 1 sample.
constexpr EnumTable<Config::Antialiasing, 4> AntialiasingNames{{
    {Config::Antialiasing::None, "None"},
    {Config::Antialiasing::MSAA2X, "MSAA2X"},
    {Config::Antialiasing::MSAA4X, "MSAA4X"},
    {Config::Antialiasing::MSAA8X, "MSAA8X"},
}};

constexpr EnumTable<Config::Filtering, 3> FilteringNames{{
    {Config::Filtering::Nearest, "Nearest"},
    {Config::Filtering::Linear, "Linear"},
    {Config::Filtering::AntiAliasedPixelScaling, "AntiAliasedPixelScaling"},
}};

// Serves two keys, aspectRatio and extAspectRatio, so a change here affects both.
constexpr EnumTable<Config::AspectRatio, 3> AspectRatioNames{{
    {Config::AspectRatio::Original, "Original"},
    {Config::AspectRatio::Expand, "Expand"},
    {Config::AspectRatio::Manual, "Manual"},
}};

constexpr EnumTable<Config::Upscale2D, 3> Upscale2DNames{{
    {Config::Upscale2D::Original, "Original"},
    {Config::Upscale2D::ScaledOnly, "ScaledOnly"},
    {Config::Upscale2D::All, "All"},
}};

constexpr EnumTable<Config::RefreshRate, 3> RefreshRateNames{{
    {Config::RefreshRate::Original, "Original"},
    {Config::RefreshRate::Display, "Display"},
    {Config::RefreshRate::Manual, "Manual"},
}};

constexpr EnumTable<Config::InternalColorFormat, 3> InternalColorFormatNames{{
    {Config::InternalColorFormat::Standard, "Standard"},
    {Config::InternalColorFormat::High, "High"},
    {Config::InternalColorFormat::Automatic, "Automatic"},
}};

constexpr EnumTable<Config::HardwareResolve, 3> HardwareResolveNames{{
    {Config::HardwareResolve::Disabled, "Disabled"},
    {Config::HardwareResolve::Enabled, "Enabled"},
    {Config::HardwareResolve::Automatic, "Automatic"},
}};

// Clamps an enumeration's underlying value into [first, last].
template <typename E>
E clampEnum(E value, E first, E last) {
    using U = std::underlying_type_t<E>;
    // Compares the underlying numbers, so first and last must be the smallest and largest
    // enumerators with no gaps between them. A number above the last one becomes the last one.
    return E(std::clamp(U(value), U(first), U(last)));
}

// ---------------------------------------------------------------------------
// Field readers. A field of the wrong JSON type throws, which fails the read.

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Integers saturate to the 32-bit range before validation clamps them, so a
// huge value in the file never wraps around into the valid range.
int32_t readInt32(const json& value) {
    constexpr int64_t Min = std::numeric_limits<int32_t>::min();
    constexpr int64_t Max = std::numeric_limits<int32_t>::max();
    // Has to be tested first, because is_number_integer is also true for unsigned values, and one
    // above the signed 64-bit range would turn negative there. 4294967297 becomes 2147483647 here,
    // where a plain cast to 32 bits would give 1.
    if (value.is_number_unsigned()) {
        return int32_t(std::min<uint64_t>(value.get<uint64_t>(), uint64_t(Max)));
    }
    if (value.is_number_integer()) {
        return int32_t(std::clamp<int64_t>(value.get<int64_t>(), Min, Max));
    }
    if (value.is_number_float()) {
        // Clamping comes before the cast because converting a double outside the int32_t range is
        // undefined. The fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2.
        return int32_t(std::trunc(std::clamp(value.get<double>(), double(Min), double(Max))));
    }
    // Reached by values that are not numbers. The library turns a boolean into 0 or 1 and throws
    // for strings, null, arrays and objects.
    return value.get<int32_t>();
}

// Has no general body, so a field of a type without a specialization below does not build. A
// missing key leaves the field as it was, which in read means its default.
template <typename T>
void readField(const json& object, const char* key, T& field);

template <>
void readField<int32_t>(const json& object, const char* key, int32_t& field) {
    const auto it = object.find(key);
    if (it != object.end()) {
        field = readInt32(*it);
    }
}

template <>
void readField<double>(const json& object, const char* key, double& field) {
    const auto it = object.find(key);
    if (it != object.end()) {
        // A whole number in the file is accepted too: 2 reads as 2.0.
        field = it->get<double>();
    }
}

template <>
void readField<bool>(const json& object, const char* key, bool& field) {
    const auto it = object.find(key);
    if (it != object.end()) {
        // Accepts only true and false; a 0 or 1 in the file throws and so fails the whole read.
        field = it->get<bool>();
    }
}

template <typename E, size_t N>
void readEnum(const json& object, const char* key, const EnumTable<E, N>& table, E& field) {
    const auto it = object.find(key);
    if (it != object.end()) {
        field = enumFromJson(table, *it);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// UserConfiguration

void UserConfiguration::validate() {
    // Clamping first turns a number outside the enumeration into a known enumerator, so the test
    // that follows sees every case. The two values that isGraphicsAPISupported rejects then become
    // Automatic.
    graphicsAPI = clampEnum(graphicsAPI, GraphicsAPI::D3D12, GraphicsAPI::Automatic);
    if (graphicsAPI == GraphicsAPI::D3D12 || graphicsAPI == GraphicsAPI::Metal) {
        graphicsAPI = GraphicsAPI::Automatic;
    }

    resolution = clampEnum(resolution, Resolution::Original, Resolution::Manual);
    // Any positive number counts as on, so 5 becomes 1 and -3 becomes 0.
    displayBuffering = (displayBuffering > 0) ? 1 : 0;
    antialiasing = clampEnum(antialiasing, Antialiasing::None, Antialiasing::MSAA8X);
    // The cast gives std::clamp three arguments of one type, which its template needs.
    resolutionMultiplier = std::clamp(resolutionMultiplier, ResolutionMultiplierMin, double(ResolutionMultiplierLimit));
    downsampleMultiplier = std::clamp(downsampleMultiplier, DownsampleMultiplierMin, DownsampleMultiplierMax);
    filtering = clampEnum(filtering, Filtering::Nearest, Filtering::AntiAliasedPixelScaling);
    aspectRatio = clampEnum(aspectRatio, AspectRatio::Original, AspectRatio::Manual);
    aspectTarget = std::clamp(aspectTarget, AspectTargetMin, AspectTargetMax);
    extAspectRatio = clampEnum(extAspectRatio, AspectRatio::Original, AspectRatio::Manual);
    extAspectTarget = std::clamp(extAspectTarget, AspectTargetMin, AspectTargetMax);
    upscale2D = clampEnum(upscale2D, Upscale2D::Original, Upscale2D::All);
    refreshRate = clampEnum(refreshRate, RefreshRate::Original, RefreshRate::Manual);
    refreshRateTarget = std::clamp(refreshRateTarget, RefreshRateTargetMin, RefreshRateTargetMax);
    internalColorFormat = clampEnum(internalColorFormat, InternalColorFormat::Standard, InternalColorFormat::Automatic);
    hardwareResolve = clampEnum(hardwareResolve, HardwareResolve::Disabled, HardwareResolve::Automatic);
}

uint32_t UserConfiguration::msaaSampleCount() const { return msaaSampleCount(antialiasing); }

uint32_t UserConfiguration::msaaSampleCount(Antialiasing antialiasing) {
    switch (antialiasing) {
    case Antialiasing::MSAA2X:
        return 2;
    case Antialiasing::MSAA4X:
        return 4;
    case Antialiasing::MSAA8X:
        return 8;
    // Covers None and any number outside the enumeration, so the count is never 0.
    default:
        return 1;
    }
}

bool UserConfiguration::isGraphicsAPISupported(GraphicsAPI api) {
    return api == GraphicsAPI::Vulkan || api == GraphicsAPI::Automatic;
}

UserConfiguration::GraphicsAPI UserConfiguration::resolveGraphicsAPI(GraphicsAPI api) {
    // Only Automatic is translated. Any other value comes back unchanged, even one that
    // isGraphicsAPISupported rejects, so validate has to run first where the value comes from a
    // file.
    return (api == GraphicsAPI::Automatic) ? GraphicsAPI::Vulkan : api;
}

// ---------------------------------------------------------------------------
// ConfigurationJSON

bool ConfigurationJSON::read(UserConfiguration& config, std::istream& stream) {
    try {
        const json root = json::parse(stream);
        if (!root.is_object()) {
            throw FormatError(std::string("the file holds ") + root.type_name() + ", not an object");
        }

        // Fields are read into a local object, so an exception halfway through cannot leave the
        // caller with a mix of old and new values.
        UserConfiguration result;
        const auto found = root.find("configuration");
        // An object without this key is no error: the result is then all defaults, and the read
        // succeeds. Keys that are not asked for below are ignored.
        if (found != root.end()) {
            const json& c = *found;
            if (!c.is_object()) {
                throw FormatError(std::string("\"configuration\" is ") + c.type_name() + ", not an object");
            }

            readEnum(c, "graphicsAPI", GraphicsAPINames, result.graphicsAPI);
            readEnum(c, "resolution", ResolutionNames, result.resolution);
            readField(c, "displayBuffering", result.displayBuffering);
            readEnum(c, "antialiasing", AntialiasingNames, result.antialiasing);
            readField(c, "resolutionMultiplier", result.resolutionMultiplier);
            readField(c, "downsampleMultiplier", result.downsampleMultiplier);
            readEnum(c, "filtering", FilteringNames, result.filtering);
            readEnum(c, "aspectRatio", AspectRatioNames, result.aspectRatio);
            readField(c, "aspectTarget", result.aspectTarget);
            readEnum(c, "extAspectRatio", AspectRatioNames, result.extAspectRatio);
            readField(c, "extAspectTarget", result.extAspectTarget);
            readEnum(c, "upscale2D", Upscale2DNames, result.upscale2D);
            readField(c, "threePointFiltering", result.threePointFiltering);
            readEnum(c, "refreshRate", RefreshRateNames, result.refreshRate);
            readField(c, "refreshRateTarget", result.refreshRateTarget);
            readEnum(c, "internalColorFormat", InternalColorFormatNames, result.internalColorFormat);
            readEnum(c, "hardwareResolve", HardwareResolveNames, result.hardwareResolve);
            readField(c, "idleWorkActive", result.idleWorkActive);
            readField(c, "developerMode", result.developerMode);
        }

        // The values are not yet range checked here; load calls validate afterwards, and a direct
        // caller of read has to do the same.
        config = result;
        return !stream.bad();
    } catch (const std::exception& e) {
        drimzel::log::error(drimzel::log::render, "JSON parsing error: %s\n", e.what());
        // Replaces whatever the caller had in config, so a failed read gives the defaults and not
        // the earlier settings.
        config = UserConfiguration();
        return false;
    }
}

bool ConfigurationJSON::write(const UserConfiguration& config, std::ostream& stream) {
    // Starts from an empty object, so keys that an earlier file held and this code does not know
    // are gone after a save.
    json c = json::object();
    c["graphicsAPI"] = enumToString(GraphicsAPINames, config.graphicsAPI);
    c["resolution"] = enumToString(ResolutionNames, config.resolution);
    c["displayBuffering"] = config.displayBuffering;
    c["antialiasing"] = enumToString(AntialiasingNames, config.antialiasing);
    c["resolutionMultiplier"] = config.resolutionMultiplier;
    c["downsampleMultiplier"] = config.downsampleMultiplier;
    c["filtering"] = enumToString(FilteringNames, config.filtering);
    c["aspectRatio"] = enumToString(AspectRatioNames, config.aspectRatio);
    c["aspectTarget"] = config.aspectTarget;
    c["extAspectRatio"] = enumToString(AspectRatioNames, config.extAspectRatio);
    c["extAspectTarget"] = config.extAspectTarget;
    c["upscale2D"] = enumToString(Upscale2DNames, config.upscale2D);
    c["threePointFiltering"] = config.threePointFiltering;
    c["refreshRate"] = enumToString(RefreshRateNames, config.refreshRate);
    c["refreshRateTarget"] = config.refreshRateTarget;
    c["internalColorFormat"] = enumToString(InternalColorFormatNames, config.internalColorFormat);
    c["hardwareResolve"] = enumToString(HardwareResolveNames, config.hardwareResolve);
    c["idleWorkActive"] = config.idleWorkActive;
    c["developerMode"] = config.developerMode;

    json root = json::object();
    root["configuration"] = std::move(c);
    stream << root.dump(4) << '\n';
    return !stream.bad();
}

bool ConfigurationJSON::load(UserConfiguration& config, const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        // Without a file config stays untouched, unlike after a failed read, which resets it. Both
        // return false.
        return false;
    }

    const bool ok = read(config, file);
    // Runs after success and failure alike, since read limits integers only to 32 bits and not to
    // the range of each setting.
    config.validate();
    if (!ok) {
        std::filesystem::path kept = path;
        // Appends to the full name and keeps the extension: settings.json becomes
        // settings.json.bad.
        kept += ".bad";
        std::error_code ec;
        // The copy keeps the user's text from being lost when the defaults are later saved over
        // the file. An older copy is overwritten, and passing ec makes a failure come back as a
        // value, so load can log it and go on.
        std::filesystem::copy_file(path, kept, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            drimzel::log::error(
                drimzel::log::render,
                "The renderer configuration %s could not be read, and no copy of it could be kept: %s\n", path.c_str(),
                ec.message().c_str());
        } else {
            drimzel::log::warning(
                drimzel::log::render,
                "The renderer configuration %s could not be read; it was kept as %s and the defaults are used.\n",
                path.c_str(), kept.c_str());
        }
    }
    return ok;
}

bool ConfigurationJSON::save(const UserConfiguration& config, const std::filesystem::path& path) {
    std::ostringstream text;
    // Writing to memory first means that a failure here returns before the existing file is
    // touched. The values go out as they are, without a call to validate.
    if (!write(config, text)) {
        return false;
    }

    const std::string bytes = text.str();
    const drimzel::Status replaced =
        drimzel::replace_file(path, drimzel::as_bytes(bytes), drimzel::ReplaceOptions::with_suffix(".tmp"));
    if (!replaced) {
        drimzel::log::error(drimzel::log::render, "Failed to save the renderer configuration %s",
                            replaced.error().message.c_str());
        return false;
    }
    return true;
}

} // namespace Veltra
