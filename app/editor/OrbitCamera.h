// OrbitCamera: the editor's view, as common 3D editors move it: orbit about a target, pan across
// the view, zoom toward the target, fly with the keyboard, frame a sphere. It only moves the
// view; it never paints.
#pragma once

#include "scene/SceneContent.h"

namespace editor {

class OrbitCamera {
public:
    // Looks at the pose's target from its eye.
    void SetPose(const scene::CameraPose& pose);
    scene::CameraPose Pose() const;

    // Turns the eye about the target: dx, dy in pixels of mouse travel.
    void Orbit(float dx, float dy);
    // Moves eye and target across the view so that the point under the cursor follows it;
    // viewportHeight in pixels.
    void Pan(float dx, float dy, int viewportHeight);
    // Wheel steps: positive moves toward the target (never through it).
    void Zoom(float steps);
    // Moves eye and target along the view (forward, right, up: -1, 0 or 1 each) for `seconds`.
    void Fly(float forward, float right, float up, float seconds);
    // Looks at the sphere's centre from far enough that the whole sphere is in view, keeping
    // the direction of view.
    void Frame(const D3DXVECTOR3& centre, float radius);

    float Distance() const { return m_distance; }

private:
    D3DXVECTOR3 Forward() const;  // unit vector from the eye toward the target
    D3DXVECTOR3 Right() const;    // unit vector across the view, level with the ground

    D3DXVECTOR3 m_target{0, 0, 0};
    float m_yaw = 0.0f;    // about the up axis, radians; 0 looks along +z
    float m_pitch = 0.5f;  // downward, radians
    float m_distance = 100.0f;
    float m_fovY = 0.9f;
};

}  // namespace editor
