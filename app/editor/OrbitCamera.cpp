/*
 * Keeps the view as a target, two angles, a distance and a field of view, and derives the eye from
 * them on demand. SetPose splits a pose into these values and Pose rebuilds one. Moves change only
 * the target, angles or distance, so the eye follows without being stored.
 */
#include "OrbitCamera.h"

#include <algorithm>
#include <cmath>

namespace editor {

namespace {
constexpr float kMaxPitch = 1.55f;  // just short of straight down or up, where yaw is lost
constexpr float kMinDistance = 0.5f;
constexpr float kOrbitRadiansPerPixel = 0.008f;
constexpr float kZoomPerStep = 0.85f;
}  // namespace

void OrbitCamera::SetPose(const scene::CameraPose& pose) {
    m_target = pose.target;
    m_fovY = pose.fovY;
    const D3DXVECTOR3 back = pose.eye - pose.target;
    // An eye closer than kMinDistance is pushed back, so Pose then returns a different eye from
    // the one given.
    m_distance = std::max(D3DXVec3Length(&back), kMinDistance);
    const float horizontal = std::sqrt(back.x * back.x + back.z * back.z);
    m_pitch = std::atan2(back.y, horizontal);
    // The signs are flipped because yaw and pitch describe the direction from eye to target, the
    // reverse of `back`.
    m_yaw = std::atan2(-back.x, -back.z);
}

D3DXVECTOR3 OrbitCamera::Forward() const {
    return D3DXVECTOR3(std::sin(m_yaw) * std::cos(m_pitch), -std::sin(m_pitch), std::cos(m_yaw) * std::cos(m_pitch));
}

D3DXVECTOR3 OrbitCamera::Right() const {
    const D3DXVECTOR3 forward = Forward();
    const D3DXVECTOR3 up(0, 1, 0);
    D3DXVECTOR3 right;
    D3DXVec3Cross(&right, &up, &forward);
    D3DXVec3Normalize(&right, &right);
    return right;
}

scene::CameraPose OrbitCamera::Pose() const {
    scene::CameraPose pose;
    pose.target = m_target;
    pose.eye = m_target - Forward() * m_distance;
    pose.fovY = m_fovY;
    return pose;
}

void OrbitCamera::Orbit(float dx, float dy) {
    m_yaw += dx * kOrbitRadiansPerPixel;
    // Positive dy raises the eye, and the clamp keeps Forward from becoming parallel to the up
    // axis, where Right's cross product would vanish.
    m_pitch = std::clamp(m_pitch + dy * kOrbitRadiansPerPixel, -kMaxPitch, kMaxPitch);
}

void OrbitCamera::Pan(float dx, float dy, int viewportHeight) {
    const D3DXVECTOR3 forward = Forward(), right = Right();
    D3DXVECTOR3 cameraUp;
    D3DXVec3Cross(&cameraUp, &forward, &right);
    // World units per pixel at the target's depth.
    const float perPixel = 2.0f * m_distance * std::tan(m_fovY * 0.5f) / std::max(viewportHeight, 1);
    // The target moves against dx, so the scene appears to follow the cursor.
    m_target = m_target + (right * -dx + cameraUp * dy) * perPixel;
}

// Each step scales the distance: from 100, two steps in give 72.25.
void OrbitCamera::Zoom(float steps) { m_distance = std::max(m_distance * std::pow(kZoomPerStep, steps), kMinDistance); }

void OrbitCamera::Fly(float forward, float right, float up, float seconds) {
    const D3DXVECTOR3 f = Forward(), r = Right();
    const D3DXVECTOR3 worldUp(0, 1, 0);
    // Faster when far out, so a large scene is crossed in a few seconds and a close view is
    // still steerable.
    const float speed = std::max(m_distance, 5.0f) * 0.8f;
    // At distance 100 this is 80 units per second; below 5 it stays at 4.
    m_target = m_target + (f * forward + r * right + worldUp * up) * (speed * seconds);
}

void OrbitCamera::Frame(const D3DXVECTOR3& centre, float radius) {
    m_target = centre;
    // Sine, not tangent, because the view's edge touches the sphere's side: radius 10 at 0.9
    // radians gives about 23.
    m_distance = std::max(radius / std::sin(m_fovY * 0.5f), kMinDistance);
}

}  // namespace editor
