// The reference host's channels: envelope curves, Embree ray casts under world matrices, the
// mouse fed by a stroke script, the HLSL shader channel's effect and copy-by-copy drawing, and
// every channel's chunks surviving a save and load (and refusing damaged ones).
#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <memory>

#include "ChannelTypeGuids.h"
#include "CollisionObject.h"
#include "DeviceRenderDevice.h"
#include "HLSLShaderChannel.h"
#include "HostChannelTypes.h"
#include "MeshChannel.h"
#include "MouseInput.h"
#include "RecordingDevice.h"
#include "TypeRegistry.h"
#include "ValueChannels.h"
#include "support/MemoryChannelFile.h"

namespace {

// Builds a horizontal square centred on the y axis from two triangles that share the diagonal from
// corner 0 to corner 2. In both triangles the cross product of the edges, taken in index order,
// points towards +y. There are four vertices, so valid indices run from 0 to 3.
MeshData Square(float half, float y = 0.0f) {
    MeshData mesh;
    mesh.positions = {{-half, y, -half}, {half, y, -half}, {half, y, half}, {-half, y, half}};
    mesh.indices = {0, 2, 1, 0, 3, 2};
    return mesh;
}

D3DXMATRIX Scaling(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixScaling(&m, x, y, z);
    return m;
}

D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

// Saves the channel into in-memory chunks and loads them into a freshly default-constructed T, so
// whatever the copy reports beyond its defaults came from the chunks. The checks are EXPECT rather
// than ASSERT because gtest's ASSERT macros return without a value and can't be used in a function
// that returns one. After a failed load the caller still gets a copy, never null.
template <class T>
std::unique_ptr<T> RoundTrip(T& channel) {
    MemorySaver saver;
    EXPECT_TRUE(channel.SaveChannel(saver));
    EXPECT_TRUE(saver.SizesAgree());
    MemoryLoader loader(saver.chunks);
    auto copy = std::make_unique<T>();
    EXPECT_TRUE(copy->LoadChannel(loader, nullptr));
    return copy;
}

// ---------------------------------------------------------------------------------------------

TEST(EnvelopeChannel, InterpolatesLinearlyBetweenKeysAndClampsAtTheEnds) {
    EnvelopeChannel envelope;
    envelope.SetKey(20.0f, 5.0f);  // out of order on purpose: keys are kept sorted
    envelope.SetKey(0.0f, 0.0f);
    envelope.SetKey(10.0f, 1.0f);
    // Two segments with different slopes are sampled at their middles. Position 5 lies halfway
    // from (0, 0) to (10, 1) and gives 0.5; position 15 lies halfway from (10, 1) to (20, 5) and
    // gives 1 + 0.5 * 4 = 3. Positions -5 and 99 lie outside the keys and take the nearest end's
    // value.
    const struct {
        float at, expected;
    } cases[] = {{-5.0f, 0.0f}, {0.0f, 0.0f}, {5.0f, 0.5f}, {10.0f, 1.0f}, {15.0f, 3.0f}, {20.0f, 5.0f}, {99.0f, 5.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(envelope.GetValueAt(c.at), c.expected) << "at " << c.at;
}

TEST(EnvelopeChannel, WithoutKeysGivesZeroAndWithOneKeyItsValue) {
    EnvelopeChannel envelope;
    // An empty envelope has no end key to clamp to, so zero is the defined result.
    EXPECT_EQ(envelope.GetValueAt(3.0f), 0.0f);
    envelope.SetKey(4.0f, 2.5f);
    EXPECT_EQ(envelope.GetValueAt(-100.0f), 2.5f);
    EXPECT_EQ(envelope.GetValueAt(100.0f), 2.5f);
    envelope.SetKey(4.0f, 7.0f);  // same position replaces
    ASSERT_EQ(envelope.Keys().size(), 1u);
    EXPECT_EQ(envelope.GetValueAt(4.0f), 7.0f);
}

TEST(EnvelopeChannel, RefusesUnsortedOrNonFiniteKeysFromAFile) {
    using Key = EnvelopeChannel::Key;
    // In turn: falling positions, two keys at one position, a value that is NaN and a position
    // that is infinite. The second set shows that positions must rise strictly, in line with
    // SetKey, which replaces a key at an equal position instead of adding another.
    const std::vector<std::vector<Key>> damaged = {{{10, 1}, {5, 2}}, {{1, 1}, {1, 2}}, {{0, NAN}}, {{INFINITY, 0}}};
    for (const auto& keys : damaged) {
        MemoryLoader loader;
        loader.Put("HENK", keys);
        EnvelopeChannel envelope;
        // A key set beforehand gives the refused load something it could wrongly overwrite or
        // clear.
        envelope.SetKey(0, 9);
        EXPECT_FALSE(envelope.LoadChannel(loader, nullptr));
        EXPECT_EQ(envelope.GetValueAt(0), 9.0f) << "a refused file changes nothing";
    }
    MemoryLoader ragged;
    ragged.chunks["HENK"] = std::vector<uint8_t>(7, 0);  // not a whole key
    EnvelopeChannel envelope;
    EXPECT_FALSE(envelope.LoadChannel(ragged, nullptr));
}

// ---------------------------------------------------------------------------------------------

TEST(CollisionObject, HitGivesTheFractionOfTheRayThePointAndANormalFacingTheRay) {
    CollisionObject target;
    ASSERT_TRUE(target.SetMesh(Square(10)));
    // The ray vector carries its length as well as its direction. It runs from y 10 down to y -10,
    // and meets the square at y 0 after 10 of its 20 units, hence the fraction 0.5.
    const D3DXVECTOR3 start(1, 10, 2), ray(0, -20, 0);
    D3DXVECTOR3 hit, normal;
    EXPECT_FLOAT_EQ(target.IntersectRay(&start, &ray, &hit, &normal, true), 0.5f);
    EXPECT_NEAR(hit.x, 1, 1e-5);
    EXPECT_NEAR(hit.y, 0, 1e-5);
    EXPECT_NEAR(hit.z, 2, 1e-5);
    EXPECT_GT(normal.y, 0.0f);
    EXPECT_NEAR(normal.x, 0, 1e-6);
    EXPECT_NEAR(normal.z, 0, 1e-6);

    // From below, the normal turns to face the ray's start.
    const D3DXVECTOR3 below(1, -10, 2), up(0, 20, 0);
    EXPECT_FLOAT_EQ(target.IntersectRay(&below, &up, &hit, &normal, true), 0.5f);
    EXPECT_LT(normal.y, 0.0f);
}

// A hit fraction can't be negative, so -1 is unambiguous, and callers can compare with it exactly.
// The same value covers a null start pointer and an object that never received a mesh.
TEST(CollisionObject, MissIsExactlyMinusOne) {
    CollisionObject target;
    ASSERT_TRUE(target.SetMesh(Square(10)));
    D3DXVECTOR3 hit(7, 7, 7), normal;
    const struct {
        D3DXVECTOR3 start, ray;
    } misses[] = {
        {{20, 10, 0}, {0, -20, 0}},  // beside the square
        {{0, 10, 0}, {0, -5, 0}},    // ends above it
        {{0, 10, 0}, {0, 20, 0}},    // points away
        {{0, 10, 0}, {1, 0, 0}},     // parallel
    };
    for (const auto& m : misses) EXPECT_EQ(target.IntersectRay(&m.start, &m.ray, &hit, &normal, true), -1.0f);
    EXPECT_EQ(target.IntersectRay(nullptr, &misses[0].ray, &hit, &normal, true), -1.0f);
    CollisionObject empty;
    const D3DXVECTOR3 start(0, 10, 0), ray(0, -20, 0);
    EXPECT_EQ(empty.IntersectRay(&start, &ray, &hit, &normal, true), -1.0f);
}

// Rays that are not finite, or reach too far out, once in the object's space are misses.
TEST(CollisionObject, RaysThatAreNotFiniteMiss) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    D3DXMATRIX identity, singular, tiny;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixScaling(&singular, 0, 0, 0);
    D3DXMatrixScaling(&tiny, 1e-12f, 1e-12f, 1e-12f);  // its inverse carries a long ray past FLT_MAX
    // A third triangle reaching out to a coordinate one flipped bit away from an ordinary one.
    MeshData farOut = Square(10);
    farOut.positions.push_back({1e38f, 0, 0});
    farOut.indices.insert(farOut.indices.end(), {1, 2, 4});
    // Most cases spoil the ray itself. The tiny world leaves a finite ray that overflows only
    // after the inverse scale of 1e12 is applied: -1e30 becomes -1e42, beyond the float limit of
    // about 3.4e38. The singular world has no inverse at all.
    const struct {
        MeshData mesh;
        D3DXMATRIX world;
        D3DXVECTOR3 start, ray;
    } cases[] = {
        {Square(10), identity, {nan, 10, 0}, {0, -20, 0}},   {Square(10), identity, {0, 10, 0}, {0, -inf, 0}},
        {Square(10), identity, {0, 10, 0}, {nan, nan, nan}}, {Square(10), tiny, {0, 10, 0}, {0, -1e30f, 0}},
        {Square(10), singular, {0, inf, 0}, {0, -20, 0}},    {farOut, identity, {0, 10, 0}, {0, -inf, 0}},
    };
    for (const auto& c : cases) {
        CollisionObject target;
        ASSERT_TRUE(target.SetMesh(c.mesh));
        target.SetWorldMatrix(c.world);
        // The sevens are a marker: on a miss the hit point must stay unwritten.
        D3DXVECTOR3 hit(7, 7, 7), normal;
        EXPECT_EQ(target.IntersectRay(&c.start, &c.ray, &hit, &normal, true), -1.0f);
        EXPECT_EQ(hit.x, 7.0f);
    }
    // The far vertex still leaves the rest of its mesh to be hit by an ordinary ray.
    CollisionObject target;
    ASSERT_TRUE(target.SetMesh(farOut));
    // At x -4, z 4 the ray meets the original square well away from the added triangle, which
    // starts at x 10. Both output pointers may be null when only the fraction is wanted.
    const D3DXVECTOR3 start(-4, 10, 4), ray(0, -20, 0);
    EXPECT_NE(target.IntersectRay(&start, &ray, nullptr, nullptr, true), -1.0f);
}

TEST(CollisionObject, HonoursTheWorldMatrix) {
    CollisionObject target;
    ASSERT_TRUE(target.SetMesh(Square(10)));
    D3DXMATRIX world;
    const D3DXMATRIX s = Scaling(2, 1, 2), t = Translation(30, 3, 0);
    // D3DX matrices act on row vectors, so the left factor applies first: x of -10..10 is scaled
    // to -20..20 and then moved by 30. With the factors swapped, the offset would be scaled as
    // well.
    D3DXMatrixMultiply(&world, &s, &t);  // the square now spans x 10..50 at y 3
    target.SetWorldMatrix(world);
    D3DXVECTOR3 hit, normal;
    const D3DXVECTOR3 start(45, 10, 0), ray(0, -20, 0);
    // From y 10 to the square at y 3 is 7 of the ray's 20 units, which is 0.35. The fraction found
    // in object space therefore holds unchanged in world space.
    EXPECT_NEAR(target.IntersectRay(&start, &ray, &hit, &normal, true), 0.35f, 1e-6);
    EXPECT_NEAR(hit.y, 3.0f, 1e-5);
    const D3DXVECTOR3 old(0, 10, 0);  // where the square was before the matrix moved it
    EXPECT_EQ(target.IntersectRay(&old, &ray, &hit, &normal, true), -1.0f);
}

TEST(CollisionObject, NormalFollowsNonUniformScaleByTheInverseTranspose) {
    // The plane y = x, stretched by 2 along x, becomes y = x / 2 with normal along (-1/2, 1, 0).
    MeshData slope;
    slope.positions = {{-10, -10, -10}, {10, 10, -10}, {10, 10, 10}, {-10, -10, 10}};
    slope.indices = {0, 1, 2, 0, 2, 3};
    CollisionObject target;
    ASSERT_TRUE(target.SetMesh(slope));
    target.SetWorldMatrix(Scaling(2, 1, 1));
    const D3DXVECTOR3 start(4, 10, 0), ray(0, -20, 0);
    D3DXVECTOR3 hit, normal;
    // An ASSERT, because the checks below read outputs that a miss would leave unset.
    ASSERT_NE(target.IntersectRay(&start, &ray, &hit, &normal, true), -1.0f);
    EXPECT_NEAR(hit.y, 2.0f, 1e-4);
    // The ratio doesn't depend on the normal's length. Sending the original normal (-1, 1, 0)
    // through the world matrix itself would give (-2, 1, 0) and a ratio of -2; the inverse
    // transpose halves x instead and gives -0.5.
    EXPECT_NEAR(normal.x / normal.y, -0.5f, 1e-5);
    EXPECT_NEAR(normal.z, 0.0f, 1e-6);
}

TEST(CollisionObject, RefusesAMeshWhoseIndicesLeaveItsVertices) {
    CollisionObject target;
    MeshData bad = Square(1);
    // Replaces the index 3 with 9, although the square has only vertices 0 to 3. SetMesh has to
    // refuse the mesh as a whole and keep none of its positions.
    bad.indices[4] = 9;
    EXPECT_FALSE(target.SetMesh(bad));
    EXPECT_TRUE(target.GetMesh().positions.empty());
}

TEST(CollisionObject, MeshAndWorldMatrixSurviveSaveAndLoad) {
    CollisionObject target;
    target.SetChannelName("ground");
    ASSERT_TRUE(target.SetMesh(Square(10)));
    target.SetWorldMatrix(Translation(0, 3, 0));
    auto copy = RoundTrip(target);
    EXPECT_STREQ(copy->GetChannelName(), "ground");
    EXPECT_EQ(copy->GetMesh().indices, target.GetMesh().indices);
    // A byte comparison demands that the matrix comes back bit for bit, not merely close.
    EXPECT_EQ(std::memcmp(&copy->GetWorldMatrix(), &target.GetWorldMatrix(), sizeof(D3DXMATRIX)), 0);
    const D3DXVECTOR3 start(0, 10, 0), ray(0, -20, 0);
    // Casting a ray at the copy shows that loading also makes the mesh ready for intersection,
    // beyond restoring its arrays. The square at y 3 is again met after 7 of 20 units.
    EXPECT_NEAR(copy->IntersectRay(&start, &ray, nullptr, nullptr, true), 0.35f, 1e-6);
}

// ---------------------------------------------------------------------------------------------

TEST(MeshChannel, GeometrySurvivesSaveAndLoad) {
    MeshChannel mesh;
    MeshData data = Square(2);
    // One normal for each of the four vertices; their presence is what GetVertexNormalUse is
    // expected to report after loading.
    data.normals.assign(4, D3DXVECTOR3(0, 1, 0));
    data.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    mesh.SetMesh(data);
    mesh.SetWorldMatrix(Translation(1, 2, 3));
    auto copy = RoundTrip(mesh);
    const MeshData back = copy->GetMesh();
    EXPECT_EQ(back.indices, data.indices);
    ASSERT_EQ(back.positions.size(), 4u);
    EXPECT_TRUE(back.positions[2] == data.positions[2]);
    ASSERT_EQ(back.uvs.size(), 4u);
    EXPECT_EQ(back.uvs[2].x, 1.0f);
    EXPECT_TRUE(copy->GetVertexNormalUse());
    // The translation sits in the fourth row of a D3DX matrix, so _42 is the y offset, 2.
    EXPECT_EQ(copy->GetWorldMatrix()._42, 2.0f);
}

TEST(MeshChannel, RefusesDamagedGeometry) {
    MemorySaver saver;
    MeshChannel original;
    original.SetMesh(Square(1));
    original.SaveChannel(saver);
    using Chunks = std::map<std::string, std::vector<uint8_t>>;
    // Each change breaks one rule and leaves the other chunks intact, so a refusal can be traced
    // to that rule. The first turns index 0 into 200 with only four vertices present, the second
    // leaves five 4-byte indices, the normals chunk holds a single 12-byte normal for four
    // vertices, and the matrix loses its last float, 60 bytes instead of 64. The lambdas capture
    // nothing, which lets them convert to plain function pointers.
    const struct {
        const char* what;
        void (*change)(Chunks&);
    } cases[] = {
        {"index past the vertices", [](Chunks& c) { c["HMIX"][0] = 200; }},
        {"index count not a multiple of 3", [](Chunks& c) { c["HMIX"].resize(5 * 4); }},
        {"ragged positions", [](Chunks& c) { c["HMPO"].pop_back(); }},
        {"normals for fewer vertices", [](Chunks& c) { c["HMNO"] = std::vector<uint8_t>(12, 0); }},
        {"short world matrix", [](Chunks& c) { c["HMWM"].resize(60); }},
        {"position not finite",
         [](Chunks& c) {
             const float nan = NAN;
             std::memcpy(c["HMPO"].data(), &nan, 4);
         }},
    };
    for (const auto& c : cases) {
        // A fresh copy per case keeps one damage from carrying over into the next.
        Chunks chunks = saver.chunks;
        c.change(chunks);
        MemoryLoader loader(chunks);
        MeshChannel mesh;
        EXPECT_FALSE(mesh.LoadChannel(loader, nullptr)) << c.what;
        // Even when the fault lies in a later chunk, such as the matrix, no vertices may remain
        // from the chunks that were sound.
        EXPECT_EQ(mesh.GetVertexCount(), 0) << c.what;
    }
}

TEST(ValueChannels, ValueAndPaintGateSurviveSaveAndLoadAndRefuseWrongSizes) {
    ValueChannel value(12.5f);
    EXPECT_EQ(RoundTrip(value)->GetValue(), 12.5f);
    PaintGateChannel gate;
    gate.SetValue(0.25f);
    EXPECT_EQ(RoundTrip(gate)->GetValue(), 0.25f);

    MemoryLoader loader;
    // Two bytes are too few for a float. The channel starts at 3 so that a kept value can be told
    // from one reset to zero.
    loader.chunks["HVAL"] = std::vector<uint8_t>(2, 0);
    ValueChannel damaged(3.0f);
    EXPECT_FALSE(damaged.LoadChannel(loader, nullptr));
    EXPECT_EQ(damaged.GetValue(), 3.0f);
}

TEST(ValueChannels, SettingAnotherValueChangesTheTimeStamp) {
    ValueChannel value(1.0f);
    const uint32_t stamp = value.GetTimeStamp();
    // Writing the value already held must not count as a change, or code that compares stamps
    // would redo work for nothing.
    value.SetValue(1.0f);
    EXPECT_EQ(value.GetTimeStamp(), stamp);
    value.SetValue(2.0f);
    EXPECT_NE(value.GetTimeStamp(), stamp);
}

// ---------------------------------------------------------------------------------------------

TEST(MouseInput, StrokeScriptPlaysOneStatePerFrameThenReleasesTheButton) {
    auto script = std::make_shared<StrokeScript>();
    // Four states include both ends of the line, so there are three steps between them: 30 / 3 =
    // 10 in x and 60 / 3 = 20 in y. That is why y is expected to be twice x in every frame.
    script->AppendLine(0, 0, 30, 60, 4, 1.0f);
    MouseInputChannel mouse(script);
    mouse.SetActive(true);
    EXPECT_EQ(mouse.GetValue(), 0.0f) << "nothing pressed before the first frame";
    const int expectedX[] = {0, 10, 20, 30};
    for (int frame = 0; frame < 4; ++frame) {
        // Advance comes before the reads because it moves the script to the frame's state; the
        // channel shares the script and sees the new state without being told.
        ASSERT_TRUE(script->Advance());
        EXPECT_EQ(mouse.GetCursorPosition()[0], expectedX[frame]);
        EXPECT_EQ(mouse.GetCursorPosition()[1], 2 * expectedX[frame]);
        EXPECT_EQ(mouse.GetValue(), 1.0f);
    }
    // The fifth call finds no state left. It returns false and drops the button to 0, while the
    // position stays at the last point.
    EXPECT_FALSE(script->Advance());
    EXPECT_TRUE(script->Finished());
    EXPECT_EQ(mouse.GetValue(), 0.0f);
    EXPECT_EQ(mouse.GetCursorPosition()[0], 30) << "the cursor rests where the stroke ended";
}

TEST(MouseInput, InactiveChannelReportsNoButtonButKeepsTheBlockedFlag) {
    auto source = std::make_shared<DirectMouseSource>();
    source->Set(MouseState{5, 6, 1.0f, true});
    MouseInputChannel mouse(source);
    // The source already holds a pressed button, so the zero comes from the channel being
    // inactive.
    EXPECT_EQ(mouse.GetValue(), 0.0f);
    mouse.SetInputMode(4);
    mouse.SetActive(true);
    EXPECT_EQ(mouse.GetValue(), 1.0f);
    // A blocked state is reported beside the button value and doesn't suppress it: the button
    // still reads 1 here.
    EXPECT_TRUE(mouse.GetIfInputBlocked());
    EXPECT_EQ(mouse.InputMode(), 4);
    // Without a source the channel falls back to zeros, even when active.
    MouseInputChannel unfed;
    unfed.SetActive(true);
    EXPECT_EQ(unfed.GetValue(), 0.0f);
    EXPECT_EQ(unfed.GetCursorPosition()[0], 0);
}

// ---------------------------------------------------------------------------------------------

TEST(HostChannelTypes, RegistryMakesEveryTypeWithItsRecordAndTheGivenMouse) {
    TypeRegistry registry;
    auto mouse = std::make_shared<DirectMouseSource>();
    mouse->Set(MouseState{3, 4, 1.0f, false});
    // The options carry the shared mouse source into the registry, which hands it to the mouse
    // channels it creates later.
    RegisterHostChannelTypes(registry, HostChannelOptions{mouse});
    const struct {
        GUID type;
        const char* name;
        GUID base;
    } types[] = {
        {GUID_ValueChannel, "Value", GUID{}},
        {GUID_EnvelopeChannel, "Envelope", GUID{}},
        {GUID_PaintGateChannel, "PaintGate", GUID{}},
        {GUID_ObjectDataChannel, "Mesh", GUID_D3DDeviceUse},
        {GUID_CollisionObject, "CollisionObject", GUID{}},
        {GUID_MouseInputChannel, "MouseInput", GUID{}},
        {GUID_HLSLShaderChannel, "HLSLShader", GUID_ObjectDataChannel},
    };
    for (const auto& t : types) {
        // Create returns a raw pointer that the caller owns, so it is wrapped at once and freed
        // even if an ASSERT leaves the test early.
        std::unique_ptr<Vel_Channel> channel(registry.Create(t.type));
        ASSERT_TRUE(channel) << t.name;
        const ChannelType record = channel->GetChannelType();
        EXPECT_STREQ(record.TypeName, t.name);
        EXPECT_TRUE(record.TypeGuid == t.type) << t.name;
        EXPECT_TRUE(record.BaseTypeGuid == t.base) << t.name;
    }
    std::unique_ptr<Vel_Channel> channel(registry.Create(GUID_MouseInputChannel));
    auto* input = dynamic_cast<MouseInputChannel*>(channel.get());
    ASSERT_TRUE(input);
    input->SetActive(true);
    // The x of 3 was set on the source before registration, so reading it here shows that the
    // created channel is connected to that very source.
    EXPECT_EQ(input->GetCursorPosition()[0], 3);
    EXPECT_EQ(input->GetValue(), 1.0f);
}

// ---------------------------------------------------------------------------------------------

class HLSLShaderChannelTest : public ::testing::Test {
protected:
    // Attaches the mesh below the shader and gives both the same recording device. The test data
    // is distinct per copy: matrix k moves by k along x, and alpha k is 1 - k / 80, falling from 1
    // to 0.5125 at k 39. A recorded call can thus be matched to the copy that caused it. The
    // initial material has alpha 1, so a copy's alpha shows up unscaled.
    void SetUp() override {
        inner.SetMesh(Square(1));
        inner.SetChannelName("inner");
        ASSERT_TRUE(shader.AttachChild(0, &inner));
        shader.SetRenderDevice(&renderDevice);
        inner.SetRenderDevice(&renderDevice);
        D3DMATERIAL9 material{};
        material.Diffuse.a = 1.0f;
        device.SetInitialMaterial(material);
        for (int k = 0; k < 40; ++k) {
            matrices[k] = Translation(static_cast<float>(k), 0, 0);
            alphas[k] = 1.0f - k / 80.0f;
        }
    }
    // Breaks the link while both channels still exist; the child is a fixture member and is not
    // the shader's to free.
    void TearDown() override { shader.DetachChild(0, &inner); }

    RecordingDevice device;
    // Holds a pointer to the device declared above it. Members are destroyed in reverse order, so
    // the device outlives this wrapper and the two channels.
    DeviceRenderDevice renderDevice{&device, nullptr};
    MeshChannel inner;
    HLSLShaderChannel shader;
    D3DXMATRIX matrices[40];
    float alphas[40];
};

TEST_F(HLSLShaderChannelTest, OffersTheInstanceArraysAsParameters30And29) {
    EXPECT_STREQ(shader.GetShaderParameter(30), InstanceEffect::kInstanceMatrices);
    EXPECT_STREQ(shader.GetShaderParameter(29), InstanceEffect::kInstanceAlphas);
    // A neighbouring slot gives null, as do slots 29 and 30 once instancing is off, so a caller
    // must test the name before using it.
    EXPECT_EQ(shader.GetShaderParameter(28), nullptr);
    shader.SetInstancing(false);
    EXPECT_EQ(shader.GetShaderParameter(30), nullptr);
    EXPECT_EQ(shader.GetShaderParameter(29), nullptr);
}

TEST_F(HLSLShaderChannelTest, EffectTakesAtMostFortyEntriesOfItsOwnParameters) {
    ID3DXEffect* effect = shader.GetEffect();
    EXPECT_EQ(effect->SetMatrixArray(InstanceEffect::kInstanceMatrices, matrices, 40), D3D_OK);
    EXPECT_EQ(effect->SetMatrixArray(InstanceEffect::kInstanceMatrices, matrices, 41), D3DERR_INVALIDCALL);
    // The name exists but belongs to the float array, so passing matrices under it is refused even
    // though 4 is within the limit.
    EXPECT_EQ(effect->SetMatrixArray(InstanceEffect::kInstanceAlphas, matrices, 4), D3DERR_INVALIDCALL);
    EXPECT_EQ(effect->SetFloatArray(InstanceEffect::kInstanceAlphas, alphas, 40), D3D_OK);
    // A name that merely begins like a known one must not match.
    EXPECT_EQ(effect->SetFloatArray("InstanceAlphas-copy", alphas, 1), D3DERR_INVALIDCALL);
}

TEST_F(HLSLShaderChannelTest, DrawInstancesWithoutGLDrawsTheCommittedCopiesOneByOne) {
    // The order matters: arrays set on the effect after BeginShader take effect for drawing only
    // once CommitShader has run. The draw between the two steps therefore has to produce nothing.
    shader.PrepareShaderDraw();
    shader.SetInstanceBatchSize(40);
    shader.BeginShader();
    shader.GetEffect()->SetMatrixArray(shader.GetShaderParameter(30), matrices, 3);
    shader.GetEffect()->SetFloatArray(shader.GetShaderParameter(29), alphas, 3);
    shader.DrawInstances(3);  // nothing committed yet
    EXPECT_TRUE(device.CallsNamed("DrawIndexedPrimitiveUP").empty());
    shader.CommitShader();
    // Empties the record so that the counts below cover the second draw alone.
    device.ClearCalls();
    shader.DrawInstances(5);  // more than committed: only the three are drawn
    const auto worlds = device.CallsNamed("SetTransform");
    ASSERT_EQ(device.CallsNamed("DrawIndexedPrimitiveUP").size(), 3u);
    ASSERT_EQ(worlds.size(), 3u);
    // The x offset in _41 equals the copy's number, which shows that the copies are drawn in array
    // order with their own matrices.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(worlds[k].matrix._41, static_cast<float>(k));
    const auto materials = device.CallsNamed("SetMaterial");
    ASSERT_GE(materials.size(), 3u);
    // Copy 1 is the telling one: its alpha is 1 - 1/80 = 0.9875, whereas copy 0 has the same alpha
    // as the initial material. The number of SetMaterial calls is only bounded from below, unlike
    // the transforms, which must be exactly three.
    EXPECT_FLOAT_EQ(materials[1].material.Diffuse.a, alphas[1]);
    // DrawInstances was called twice, but the call made before the commit is not counted. The
    // instance total likewise follows the three copies drawn, not the five requested.
    EXPECT_EQ(shader.InstancedDrawCalls(), 1u);
    EXPECT_EQ(shader.InstancesDrawn(), 3u);
}

TEST_F(HLSLShaderChannelTest, InstancingFlagAndWorldMatrixSurviveSaveAndLoad) {
    // Instancing is on in a new channel, so only a false read from the chunks can make the copy
    // report false.
    shader.SetInstancing(false);
    shader.SetWorldMatrix(Translation(0, 5, 0));
    auto copy = RoundTrip(shader);
    EXPECT_FALSE(copy->Instancing());
    EXPECT_EQ(copy->GetWorldMatrix()._42, 5.0f);
}

}  // namespace
