// FakeCollisionObject: a host collision object for tests. By default a plane y = height that
// every downward ray within reach hits; or a fixed hit that every ray gets; or a scripted
// function of the ray. Counts and records every call, and can miss chosen calls.
#pragma once

#include <functional>
#include <set>
#include <vector>

#include "ChannelTypeGuids.h"
#include "FakeValueChannel.h"
#include "Vel_CollisionObject.h"

class FakeCollisionObject : public Vel_CollisionObject {
public:
    // Writes the hit and normal for the ray and returns its nearness, or -1.0 for a miss.
    using Script =
        std::function<float(const D3DXVECTOR3& start, const D3DXVECTOR3& ray, D3DXVECTOR3* hit, D3DXVECTOR3* normal)>;

    explicit FakeCollisionObject(Script s) : script(std::move(s)) {
        SetChannelTypeRecord(MakeChannelType("CollisionObject", GUID_CollisionObject));
    }

    // The plane y = height with the given normal. The hit is start + t x ray with its y set to
    // height exactly, so vertical rays keep their x and z bit for bit; nearness is t in [0, 1].
    static Script Plane(float height, D3DXVECTOR3 planeNormal = D3DXVECTOR3(0.0f, 1.0f, 0.0f)) {
        return [height, planeNormal](const D3DXVECTOR3& start, const D3DXVECTOR3& ray, D3DXVECTOR3* hit,
                                     D3DXVECTOR3* normal) -> float {
            if (ray.y == 0.0f) return -1.0f;
            const float t = (height - start.y) / ray.y;
            if (t < 0.0f || t > 1.0f) return -1.0f;
            *hit = start + ray * t;
            hit->y = height;
            *normal = planeNormal;
            return t;
        };
    }

    // Every ray hits at point with the given normal and nearness.
    static Script Fixed(D3DXVECTOR3 point, D3DXVECTOR3 pointNormal = D3DXVECTOR3(0.0f, 1.0f, 0.0f),
                        float nearness = 0.5f) {
        return [point, pointNormal, nearness](const D3DXVECTOR3&, const D3DXVECTOR3&, D3DXVECTOR3* hit,
                                              D3DXVECTOR3* normal) -> float {
            *hit = point;
            *normal = pointNormal;
            return nearness;
        };
    }

    float IntersectRay(const D3DXVECTOR3* start, const D3DXVECTOR3* ray, D3DXVECTOR3* hit, D3DXVECTOR3* normal,
                       bool nearest) override {
        const int call = calls++;
        starts.push_back(*start);
        rays.push_back(*ray);
        nearestFlags.push_back(nearest);
        if (missCalls.count(call)) return -1.0f;
        return script(*start, *ray, hit, normal);
    }

    Script script;
    int calls = 0;
    std::set<int> missCalls;  // 0-based numbers of the calls that miss whatever the script says
    std::vector<D3DXVECTOR3> starts;
    std::vector<D3DXVECTOR3> rays;
    std::vector<bool> nearestFlags;
};
