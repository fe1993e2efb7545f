// Prints every float that the KD-tree and the brush work out from fixed inputs, as bit patterns:
// brush strokes placed through the paint tool (rays, random scales and turns, the D3DX math
// under them), the tree built over their items and a fixed cloud, and sphere queries and
// visibility traversals through it. The same program built by two compilers must print the
// same bytes; scripts/test.sh compares the GCC build's output with the clang build's.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ChannelTypeGuids.h"
#include "DeviceRenderDevice.h"
#include "NullDevice.h"
#include "Window.h"
#include "generator/NatureGenerator.h"
#include "generator/NatureLinks.h"
#include "paint/NaturePaintTool.h"
#include "spatial/NatureTreeNode.h"
#include "support/FakeChannelHost.h"
#include "support/FakeMouseInputChannel.h"
#include "support/FakePaintGateChannel.h"

namespace {

void Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::printf(" %08x", bits);
}

void Vector(const D3DXVECTOR3& v) {
    Bits(v.x);
    Bits(v.y);
    Bits(v.z);
}

// The ground: a gently tilted plane, intersected in floats, with its normal.
class TiltedGround : public Vel_CollisionObject {
public:
    TiltedGround() { SetChannelTypeRecord(MakeChannelType("CollisionObject", GUID_CollisionObject)); }
    // Puts start + t * ray into the plane's equation and solves for t, the fraction of the ray
    // travelled. From (0, 10, 0) along (0, -20, 0) the denominator is -20 and t is -10 / -20 =
    // 0.5, a hit at the origin. A miss returns -1 and leaves hit and normal unwritten. The normal
    // is not unit length (about 1.006).
    float IntersectRay(const D3DXVECTOR3* start, const D3DXVECTOR3* ray, D3DXVECTOR3* hit, D3DXVECTOR3* normal,
                       bool) override {
        // y = 0.1 x + 0.05 z
        const float denominator = ray->y - 0.1f * ray->x - 0.05f * ray->z;
        // A ray parallel to the plane would divide by zero below.
        if (denominator == 0.0f) return -1.0f;
        const float t = (0.1f * start->x + 0.05f * start->z - start->y) / denominator;
        // The ray's length counts: a plane behind the start or beyond the ray's end is a miss.
        if (t < 0.0f || t > 1.0f) return -1.0f;
        *hit = *start + *ray * t;
        *normal = D3DXVECTOR3(-0.1f, 1.0f, -0.05f);
        return t;
    }
};

// Brush strokes at a few cursor positions, committed: the items they leave.
void PaintStrokes(Obn_DX8_NatureGenerator& generator) {
    NullDevice device;
    HWND__ window{0, 0, 640, 480};
    DeviceRenderDevice renderDevice(&device, &window);
    FakeChannelHost host;
    FakePaintGateChannel gate{1.0f};
    FakeMouseInputChannel* mouse = nullptr;  // owned by the tool
    // mouse stays null until this factory runs, so the tool must have asked for its channel before
    // the stroke loop writes through the pointer.
    host.AddFactory(GUID_MouseInputChannel, [&mouse]() -> Vel_Channel* {
        mouse = new FakeMouseInputChannel();
        return mouse;
    });
    host.AddExisting(GUID_PaintGateChannel, &gate);
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(3, 120, -40), at(0, 0, 10), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    device.SetTransform(D3DTS_VIEW, &view);
    // 0.785398 radians is 45 degrees; the aspect ratio matches the 640x480 window.
    D3DXMatrixPerspectiveFovLH(&projection, 0.785398f, 640.0f / 480.0f, 1.0f, 5000.0f);
    device.SetTransform(D3DTS_PROJECTION, &projection);

    TiltedGround ground;
    generator.SetChannelHost(&host);
    generator.SetRenderDevice(&renderDevice);
    generator.AttachChild(kTargetLink, &ground);
    {
        // The inner scope destroys the tool while the ground, render device and host are still
        // attached to the generator.
        NaturePaintTool tool;
        tool.InitPaint(&generator, &renderDevice);
        tool.SetBrushType(1);
        tool.SetBrushItemCount(300);
        tool.SetBrushRadius(35.0f);
        tool.SetBaseScale(1, 1.7f);
        tool.SetYOffset(0.3f);
        tool.SetUniformRandomScale(0.4f);
        for (int axis = 0; axis < 3; ++axis) tool.SetRandomScale(axis, 0.1f * static_cast<float>(axis + 1));
        const int cursors[][2] = {{320, 240}, {101, 377}, {555, 59}, {17, 460}};
        for (const auto& cursor : cursors) {
            mouse->cursor[0] = cursor[0];
            mouse->cursor[1] = cursor[1];
            mouse->value = 1.0f;
            tool.CallPaint();
        }
    }
    // The generator outlives this function but the ground, render device and host are locals here,
    // so it must let go of all three before returning.
    generator.DetachChild(kTargetLink, &ground);
    generator.SetRenderDevice(nullptr);
    generator.SetChannelHost(nullptr);
}

// A cloud of items from a fixed integer sequence, clustered so that splits land near items.
void AddCloud(Obn_DX8_NatureGenerator& generator) {
    uint32_t state = 12345;
    auto next = [&state] {
        // Unsigned arithmetic wraps modulo 2^32 by definition. The top 24 bits fit a float exactly
        // and the division is by 2^24, so each value is exact, at least 0 and below 1.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int i = 0; i < 6000; ++i) {
        NatureItemInfo item{};
        D3DXMatrixIdentity(&item.Matrix);
        // Seven cluster centres, from x = 0 to 6 * 31.7 = 190.2, with z at half of x.
        const float cluster = static_cast<float>(i % 7) * 31.7f;
        // One draw per statement fixes the order of the sequence; two in one expression could be
        // evaluated in either order by different compilers.
        item.Matrix._41 = cluster + next() * 40.0f - 20.0f;
        item.Matrix._42 = next() * 3.0f;
        item.Matrix._43 = cluster * 0.5f + next() * 90.0f - 45.0f;
        generator.AddNatureItem(&item, false);
    }
}

// Turns a record's address, which can change from run to run, into its index, which can be
// compared. Gives -1 for a record the generator does not hold.
int IndexOf(Obn_DX8_NatureGenerator& generator, const void* record) {
    for (int i = 0; i < generator.GetNatureItemCount(); ++i) {
        if (generator.GetNatureItem(i) == record) return i;
    }
    return -1;
}

void PrintList(Obn_DX8_NatureGenerator& generator, const Vel_List& list) {
    // Entries keep the list's order, so a different traversal order changes the output even when
    // the same items are found.
    for (int i = 0; i < list.GetItemCount(); ++i) std::printf(" %d", IndexOf(generator, list.GetItem(i)));
    std::printf("\n");
}

// Parent first, then the low side, then the high side, with depth showing the nesting. Either
// child may be null.
void PrintTree(Obn_DX8_NatureGenerator& generator, const NatureTreeNode& node, int depth) {
    std::printf("node %d %u", depth, node.m_ParentSplitAxis);
    Vector(node.m_BoxMin);
    Vector(node.m_BoxMax);
    Vector(node.m_Centre);
    if (node.m_bLeaf && node.m_pLeafList) {
        std::printf(" leaf");
        PrintList(generator, *node.m_pLeafList);
    } else {
        std::printf("\n");
    }
    if (node.m_pLowChild) PrintTree(generator, *node.m_pLowChild, depth + 1);
    if (node.m_pHighChild) PrintTree(generator, *node.m_pHighChild, depth + 1);
}

}  // namespace

int main() {
    Obn_DX8_NatureGenerator generator;
    PaintStrokes(generator);
    // Counted before the cloud is added, so that the loop below prints the strokes' items alone.
    const int painted = generator.GetNatureItemCount();
    AddCloud(generator);
    std::printf("items %d painted %d\n", generator.GetNatureItemCount(), painted);
    for (int i = 0; i < painted; ++i) {
        const NatureItemInfo* item = generator.GetNatureItem(i);
        std::printf("item %d", i);
        // Reads the matrix as 16 consecutive floats, row by row from _11.
        for (int k = 0; k < 16; ++k) Bits((&item->Matrix._11)[k]);
        Bits(item->ScaleX);
        Bits(item->ScaleY);
        Bits(item->ScaleZ);
        std::printf("\n");
    }

    Vel_List items;
    // IndexOf matches by address, so these pointers must still be the generator's own records when
    // the results are printed.
    for (int i = 0; i < generator.GetNatureItemCount(); ++i) items.AddItem(generator.GetNatureItem(i));
    NatureTreeNode root;
    const D3DXVECTOR3 boxMin = generator.GetBoundingBoxMin();
    const D3DXVECTOR3 boxMax = generator.GetBoundingBoxMax();
    root.Build(&items, boxMin, boxMax, 0);
    PrintTree(generator, root, 0);

    // The first three lie on cluster centres 0, 2 and 6 (2 * 31.7 = 63.4); the last is just
    // outside cluster 0, whose x starts at -20 and z at -45.
    const D3DXVECTOR3 centres[] = {{0, 1, 0}, {63.4f, 2, 31.7f}, {190.2f, 0.5f, 95.1f}, {-25, 0, -50}};
    for (const D3DXVECTOR3& centre : centres) {
        Vel_List found;
        const D3DXVECTOR3 direction(0, 0, 1);
        // The radius is passed squared: 900 for 30 units.
        root.GetItemsInSphere(&found, &centre, 30.0f * 30.0f, &direction);
        std::printf("sphere");
        PrintList(generator, found);
        D3DXVECTOR3 camera = centre, forward(0.6f, -0.1f, 0.8f);
        // (0.6, -0.1, 0.8) has length of about 1.005, so it is scaled to unit length in place.
        D3DXVec3Normalize(&forward, &forward);
        Vel_List visible;
        root.GetVisibleItems(0.7f, &visible, &camera, 80.0f * 80.0f, &forward, 10.0f * 10.0f);
        std::printf("visible");
        PrintList(generator, visible);
    }
    return 0;
}
