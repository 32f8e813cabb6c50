/*
 * Holds the state behind immediate-mode 3D drawing, plus the vector, colour and ray maths that
 * goes with it. The free functions forward to one process-wide Context, whose colour, alpha and
 * sorting stacks keep the current value on top. A frame starts with reset, which also discards
 * pushes left over from the frame before, and finishes with endFrame.
 */
#include "veltra/im3d.hpp"

#include <algorithm>
#include <cmath>

namespace Im3d {

namespace {

uint32_t channel(float c) { return uint32_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }

} // namespace

Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }

// Packs red into the top byte and alpha into the lowest. Channels are clamped to 0..1 and rounded,
// so (1, 0.5, 0, 1) becomes 0xFF8000FF.
Color::Color(float r, float g, float b, float a)
    : v((channel(r) << 24) | (channel(g) << 16) | (channel(b) << 8) | channel(a)) {}

void Color::setA(float a) { v = (v & 0xFFFFFF00u) | channel(a); }

Context::Context() {
    reset();
    // reset marks a frame as open, so this has to come after it.
    inFrame = false;
}

void Context::reset() {
    colorStack.assign(1, Color());
    alphaStack.assign(1, 1.0f);
    sortingStack.assign(1, false);
    inFrame = true;
}

void Context::endFrame() { inFrame = false; }

// Gives the world-space size that covers the given pixels at a position. With scale 2, distance 10
// and a viewport 1000 high, 50 pixels give 2 * 10 * 0.05 = 1. An orthographic size does not depend
// on distance, hence the fixed 1. An empty or NaN height returns 0 rather than dividing.
float Context::pixelsToWorldSize(const Vec3& position, float pixels) const {
    if (!(appData.m_viewportSize.y > 0.0f)) return 0.0f;
    const float distance = appData.m_projOrtho ? 1.0f : Length(position - appData.m_viewOrigin);
    return appData.m_projScaleY * distance * (pixels / appData.m_viewportSize.y);
}

// A pop never takes a stack's last entry: it holds the current value.
void Context::pushColor(Color color) { colorStack.push_back(color); }
void Context::popColor() {
    if (colorStack.size() > 1) colorStack.pop_back();
}
void Context::pushAlpha(float alpha) { alphaStack.push_back(alpha); }
void Context::popAlpha() {
    if (alphaStack.size() > 1) alphaStack.pop_back();
}
void Context::pushEnableSorting(bool enable) { sortingStack.push_back(enable); }
void Context::popEnableSorting() {
    if (sortingStack.size() > 1) sortingStack.pop_back();
}

Context& GetContext() {
    static Context context;
    return context;
}

AppData& GetAppData() { return GetContext().getAppData(); }

void PushColor(Color color) { GetContext().pushColor(color); }
void PopColor() { GetContext().popColor(); }
void SetColor(Color color) { GetContext().setColor(color); }
void SetColor(float r, float g, float b, float a) { GetContext().setColor(Color(r, g, b, a)); }
Color GetColor() { return GetContext().getColor(); }
void PushAlpha(float alpha) { GetContext().pushAlpha(alpha); }
void PopAlpha() { GetContext().popAlpha(); }
void SetAlpha(float alpha) { GetContext().setAlpha(alpha); }
float GetAlpha() { return GetContext().getAlpha(); }
void PushEnableSorting(bool enable) { GetContext().pushEnableSorting(enable); }
void PopEnableSorting() { GetContext().popEnableSorting(); }

// The direction need not be unit length, since a stays in the quadratic; a zero direction is a
// miss. From the origin along +z, a sphere of radius 1 centred at z = 5 gives b = -5, c = 24, root
// = 1, so t0 = 4 and t1 = 6. On a miss t0 and t1 are left untouched.
bool Intersect(const Ray& ray, const Sphere& sphere, float& t0, float& t1) {
    const float a = Dot(ray.m_direction, ray.m_direction);
    if (!(a > 0.0f)) return false;
    // |origin + t direction - centre|^2 = r^2, solved for t.
    const Vec3 toOrigin = ray.m_origin - sphere.m_origin;
    const float b = Dot(toOrigin, ray.m_direction);
    const float c = Dot(toOrigin, toOrigin) - sphere.m_radius * sphere.m_radius;
    const float discriminant = b * b - a * c;
    if (discriminant < 0.0f) return false;
    const float root = std::sqrt(discriminant);
    const float far = (-b + root) / a;
    if (far < 0.0f) return false; // the sphere lies behind the ray
    // A ray starting inside the sphere has a negative near root, so entry is clamped to the
    // origin.
    t0 = std::max((-b - root) / a, 0.0f);
    t1 = far;
    return true;
}

bool Intersects(const Ray& ray, const Sphere& sphere) {
    float t0 = 0.0f;
    float t1 = 0.0f;
    return Intersect(ray, sphere, t0, t1);
}

void DrawLine(const Vec3&, const Vec3&, float, Color) {}
void DrawCircle(const Vec3&, const Vec3&, float, int) {}
void DrawSphere(const Vec3&, float, int) {}
void DrawSphereFilled(const Vec3&, float, int) {}

bool GizmoTranslation(const char*, float*, bool) { return false; }

} // namespace Im3d
