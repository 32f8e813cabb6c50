/*
 * Holds the project version, 1.1.0, in one static object that callers share by reference.
 */
#include "version.hpp"

namespace drimzel {
const recomp::Version& project_version() {
    static const recomp::Version version{1, 1, 0};
    return version;
}
} // namespace drimzel
