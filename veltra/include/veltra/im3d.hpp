#pragma once

// The immediate-mode 3-D gizmo layer of the developer overlay, under the
// names the editors use (Im3d's). It keeps what callers give it (the
// application data, the colour, alpha and sorting stacks, the frame) and
// draws nothing: the overlay starts and ends its frame, and no pass of the
// renderer feeds it a camera or draws its lists. So with the defaults (zero
// vectors, a zero viewport) sizes come out as 0, the cursor ray hits
// nothing and the translation gizmo moves nothing.
//
// One context per process, used by one thread at a time: the thread that
// builds the overlay's UI frame.

#include <cstdint>
#include <vector>

namespace Im3d {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
};

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

Vec3 operator+(const Vec3& a, const Vec3& b);
Vec3 operator-(const Vec3& a, const Vec3& b);
Vec3 operator*(const Vec3& a, float s);
float Dot(const Vec3& a, const Vec3& b);
float Length(const Vec3& v);

// Packed RGBA, red in the top byte and alpha in the low byte.
struct Color {
    uint32_t v = 0xFFFFFFFFu;

    Color() = default;
    explicit Color(uint32_t rgba) : v(rgba) {}
    // Each channel from 0 to 1 (clamped).
    Color(float r, float g, float b, float a = 1.0f);

    float getA() const { return float(v & 0xFFu) / 255.0f; }
    void setA(float a);
};

struct Ray {
    Vec3 m_origin;
    Vec3 m_direction;
};

struct Sphere {
    Vec3 m_origin;
    float m_radius = 0.0f;
};

// What the application tells the layer about the frame's view.
struct AppData {
    Vec3 m_cursorRayOrigin;
    Vec3 m_cursorRayDirection;
    Vec3 m_viewOrigin;
    Vec3 m_viewDirection;
    Vec2 m_viewportSize;
    float m_projScaleY = 0.0f; // tan(vertical field of view / 2) x 2 for a perspective view
    bool m_projOrtho = false;
    float m_deltaTime = 0.0f;
};

class Context {
public:
    Context();

    // Starts a frame: the stacks hold only their defaults again.
    void reset();
    // Ends the frame begun by reset.
    void endFrame();
    bool isInFrame() const { return inFrame; }

    AppData& getAppData() { return appData; }
    const AppData& getAppData() const { return appData; }

    // The world size that `pixels` screen pixels of the viewport's height
    // cover at `position`; 0 without a viewport.
    float pixelsToWorldSize(const Vec3& position, float pixels) const;

    void pushColor(Color color);
    void popColor();
    void setColor(Color color) { colorStack.back() = color; }
    Color getColor() const { return colorStack.back(); }

    void pushAlpha(float alpha);
    void popAlpha();
    void setAlpha(float alpha) { alphaStack.back() = alpha; }
    float getAlpha() const { return alphaStack.back(); }

    void pushEnableSorting(bool enable);
    void popEnableSorting();
    bool isSortingEnabled() const { return sortingStack.back(); }

private:
    AppData appData;
    std::vector<Color> colorStack;
    std::vector<float> alphaStack;
    std::vector<bool> sortingStack;
    bool inFrame = false;
};

Context& GetContext();
AppData& GetAppData();

void PushColor(Color color);
void PopColor();
void SetColor(Color color);
void SetColor(float r, float g, float b, float a = 1.0f);
Color GetColor();
void PushAlpha(float alpha);
void PopAlpha();
void SetAlpha(float alpha);
float GetAlpha();
void PushEnableSorting(bool enable = true);
void PopEnableSorting();

// Whether the ray meets the sphere at a distance of 0 or more along it (a
// ray that starts inside meets it at 0); t0 and t1 are the distances in
// units of the ray's direction. A zero direction meets nothing.
bool Intersect(const Ray& ray, const Sphere& sphere, float& t0, float& t1);
bool Intersects(const Ray& ray, const Sphere& sphere);

// Draws, kept by nobody: the layer draws nothing.
void DrawLine(const Vec3& a, const Vec3& b, float size, Color color);
void DrawCircle(const Vec3& origin, const Vec3& normal, float radius, int detail = -1);
void DrawSphere(const Vec3& origin, float radius, int detail = -1);
void DrawSphereFilled(const Vec3& origin, float radius, int detail = -1);

// The translation gizmo: with no cursor and no drawing it is never held,
// moves nothing and answers false.
bool GizmoTranslation(const char* id, float translation[3], bool local = false);

} // namespace Im3d
