// The exporters: item matrices as translation, rotation and scale; `verdurescaper export` to
// .glb, .gltf and .csv read back by our own readers; --strict; and `inspect --json`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "AppTestSupport.h"
#include "ChannelTypeGuids.h"
#include "ChunkFile.h"
#include "CollisionObject.h"
#include "ProjectFile.h"
#include "SmallDemo.h"
#include "export/ExportScene.h"
#include "generator/NatureGenerator.h"
#include "scene/DemoScene.h"
#include "scene/GltfFrame.h"
#include "scene/HostSession.h"
#include "scene/MeshFiles.h"

namespace {

using apptest::Quoted;
using gltf::TransformFault;

// Multiplies in row-vector order: scale, then roll about Z, pitch about X, yaw about Y, and
// translation last. The upper three rows are therefore the turned axes, each as long as its scale,
// and the position lies in _41, _42 and _43. Putting the scale after the turns would shear any
// matrix with uneven scales, and the cases expected to be plain TRS would no longer be so.
D3DXMATRIX RotationScaleTranslation(float yaw, float pitch, float roll, D3DXVECTOR3 scale, D3DXVECTOR3 at) {
    D3DXMATRIX s, rx, ry, rz, t, m;
    D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
    D3DXMatrixRotationX(&rx, pitch);
    D3DXMatrixRotationY(&ry, yaw);
    D3DXMatrixRotationZ(&rz, roll);
    D3DXMatrixTranslation(&t, at.x, at.y, at.z);
    D3DXMatrixMultiply(&m, &s, &rz);
    D3DXMatrixMultiply(&m, &m, &rx);
    D3DXMatrixMultiply(&m, &m, &ry);
    D3DXMatrixMultiply(&m, &m, &t);
    return m;
}

// Entries equal within float rounding of numbers of this size.
void ExpectNear(const D3DXMATRIX& want, const D3DXMATRIX& got, float size, const std::string& what) {
    // The tolerance grows with the largest number expected in the matrix: size 1 allows 4e-6, size
    // 120 allows 4.8e-4. A NaN on either side fails. The ASSERT leaves just this helper at the
    // first bad entry, so the caller goes on with its next matrix.
    for (int k = 0; k < 16; ++k) {
        ASSERT_NEAR(want.m[k / 4][k % 4], got.m[k / 4][k % 4], 4e-6f * size) << what << ", entry " << k;
    }
}

// Adding 0.5 to _21 tilts the second row from (0, 1, 0) to (0.5, 1, 0). Its dot product with the
// first row (cos 0.3, 0, -sin 0.3) becomes about 0.48 instead of 0, so no rotation and scale can
// give these rows. The translation stays (1, 2, 3), which later tests count on.
D3DXMATRIX Sheared() {
    D3DXMATRIX m = RotationScaleTranslation(0.3f, 0, 0, {1, 1, 1}, {1, 2, 3});
    m._21 += 0.5f;
    return m;
}

// Each matrix goes through DecomposeTrs and back through ComposeTrs. The reported fault must match
// the table, and even a faulty matrix must leave finite numbers and a unit quaternion behind,
// since a loose export still writes those items.
TEST(GltfFrame, DecomposesTrsExactlyAndNamesWhatIsNot) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    D3DXMATRIX mirrored = RotationScaleTranslation(1.0f, 0.2f, 0, {2, 1, 1}, {5, 0, -5});
    // Negating one whole row keeps the rows perpendicular but turns the determinant negative, so
    // the fault is a mirror and not a shear.
    mirrored._11 = -mirrored._11, mirrored._12 = -mirrored._12, mirrored._13 = -mirrored._13;
    D3DXMATRIX nonFinite = RotationScaleTranslation(0.5f, 0, 0, {1, 1, 1}, {0, 0, 0});
    // The NaN sits in the translation, so a check of the upper 3x3 part alone would miss it.
    nonFinite._42 = nan;
    D3DXMATRIX projective = RotationScaleTranslation(0, 0, 0, {1, 1, 1}, {1, 1, 1});
    // An affine matrix in this layout has 0, 0, 0, 1 in its last column. A value in _14 makes w
    // depend on x, which translation, rotation and scale can't express.
    projective._14 = 0.25f;
    // The second row is all zero, so it has no direction that dividing by its length could yield.
    // The rotation still has to come out as a unit quaternion.
    D3DXMATRIX flat = RotationScaleTranslation(0.7f, 0, 0, {1, 0, 1}, {3, 4, 5});  // zero height: still TRS
    // The half turn has the diagonal -1, 1, -1, so trace + 1 is about 0 and so is the quaternion's
    // w. A conversion that divides by w without choosing another component breaks down there.
    const struct {
        const char* name;
        D3DXMATRIX matrix;
        TransformFault fault;
    } cases[] = {
        {"identity", RotationScaleTranslation(0, 0, 0, {1, 1, 1}, {0, 0, 0}), TransformFault::None},
        {"turned, scaled, moved", RotationScaleTranslation(2.5f, -0.4f, 0.9f, {0.5f, 3, 1.5f}, {-40, 7, 120}),
         TransformFault::None},
        {"half turn (trace -1)", RotationScaleTranslation(3.14159265f, 0, 0, {1, 1, 1}, {0, 0, 0}),
         TransformFault::None},
        {"flattened", flat, TransformFault::None},
        {"mirrored", mirrored, TransformFault::Mirror},
        {"sheared", Sheared(), TransformFault::Shear},
        {"non-finite", nonFinite, TransformFault::NonFinite},
        {"projective", projective, TransformFault::Projective},
    };
    for (const auto& c : cases) {
        gltf::Trs trs;
        EXPECT_EQ(gltf::DecomposeTrs(c.matrix, &trs), c.fault) << c.name;
        // The rotation is the entry at index 1 and has four numbers; translation and scale have
        // three, which is why the inner loop's limit depends on a.
        const float* numbers[3] = {trs.translation, trs.rotation, trs.scale};
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < (a == 1 ? 4 : 3); ++i) EXPECT_TRUE(std::isfinite(numbers[a][i])) << c.name;
        const float q = std::sqrt(trs.rotation[0] * trs.rotation[0] + trs.rotation[1] * trs.rotation[1] +
                                  trs.rotation[2] * trs.rotation[2] + trs.rotation[3] * trs.rotation[3]);
        EXPECT_NEAR(q, 1.0f, 1e-6f) << c.name;
        // A mirror is written exactly, with a negative scale.
        if (c.fault == TransformFault::None || c.fault == TransformFault::Mirror)
            ExpectNear(c.matrix, gltf::ComposeTrs(trs), 120.0f, c.name);
    }
}

TEST(GltfFrame, ShearBecomesTheNearestRotationWithTheRowLengthsAsScale) {
    gltf::Trs trs;
    const D3DXMATRIX m = Sheared();
    ASSERT_EQ(gltf::DecomposeTrs(m, &trs), TransformFault::Shear);
    const D3DXMATRIX back = gltf::ComposeTrs(trs);
    // Composed rows are the rotation's axes times the scales, so their lengths must equal the
    // input's: about 1.118 for the tilted row. The 0.9 below also rules out keeping the rotation
    // from before the shear, because (0, 1, 0) against (0.5, 1, 0) gives 1 / 1.118, about 0.894.
    for (int r = 0; r < 3; ++r) {
        const D3DXVECTOR3 row(back.m[r][0], back.m[r][1], back.m[r][2]), want(m.m[r][0], m.m[r][1], m.m[r][2]);
        EXPECT_NEAR(D3DXVec3Length(&row), D3DXVec3Length(&want), 1e-5f) << "row " << r;
        // Close in direction: within the shear's own angle.
        EXPECT_GT(D3DXVec3Dot(&row, &want) / (D3DXVec3Length(&row) * D3DXVec3Length(&want)), 0.9f) << "row " << r;
    }
    // The shear doesn't touch the position, so it has to come through bit for bit and is compared
    // without a tolerance.
    EXPECT_EQ(back._41, 1.0f);
    EXPECT_EQ(back._43, 3.0f);
}

// Mirroring Z before and after the matrix flips the entries with exactly one Z index, such as _13,
// _31 and _43, where 6 becomes -6. _33 is flipped twice and keeps its sign. Since just signs
// change, the comparisons can be exact.
TEST(GltfFrame, FrameConversionMirrorsZOnBothSides) {
    const D3DXMATRIX host = RotationScaleTranslation(0.8f, 0.1f, 0, {1, 2, 1}, {4, 5, 6});
    const D3DXMATRIX gltf = gltf::ToGltfFrame(host);
    EXPECT_EQ(gltf._43, -6.0f);
    EXPECT_EQ(gltf._13, -host._13);
    EXPECT_EQ(gltf._31, -host._31);
    EXPECT_EQ(gltf._33, host._33);
    ExpectNear(host, gltf::FromGltfFrame(gltf), 1.0f, "back");
}

TEST(ExportScene, TakesEachGeneratorsMeshesTargetsAndItemsMovedByItsWorldMatrix) {
    scene::DemoScene demo;
    auto session = apptest::SmallDemo(&demo);
    ASSERT_TRUE(session && demo.trees);
    NatureItemInfo info{};
    info.Matrix = RotationScaleTranslation(0.5f, 0, 0, {2, 2, 2}, {1, 2, 3});
    demo.trees->AddNatureItem(&info, false);
    demo.rocks->AddNatureItem(&info, false);
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 100, 0, -50);
    // Both generators get the same world matrix but just the trees are told to use it, so one
    // scene covers both cases: the trees' item must come out moved, the rocks' item as it was
    // added.
    for (Obn_DX8_NatureGenerator* generator : {demo.trees, demo.rocks}) generator->SetWorldMatrix(world);
    demo.trees->SetUseWorldMatrix(true);  // the rocks keep their items in their own space

    const exporter::ExportScene scene = exporter::CollectScene(session->Host());
    ASSERT_EQ(scene.generators.size(), 3u);
    const exporter::ExportGenerator& trees = scene.generators[0];
    EXPECT_EQ(trees.name, "Trees");
    // sourceMesh is an index into scene.meshes. The test for a negative value has to come before
    // the cast, which would turn -1 into a huge index.
    ASSERT_GE(trees.sourceMesh, 0);
    EXPECT_EQ(scene.meshes[static_cast<size_t>(trees.sourceMesh)].name, "Tree");
    ASSERT_EQ(trees.lowerLevels.size(), 2u);
    EXPECT_EQ(scene.meshes[static_cast<size_t>(trees.lowerLevels[1])].name, "Tree LOD 2");
    // Every generator paints on the same target: it is taken once.
    ASSERT_EQ(scene.targets.size(), 1u);
    EXPECT_EQ(scene.meshes.size(), 6u);  // tree and two levels, rock, grass tuft, terrain

    D3DXMATRIX read, moved;
    trees.readItems(0, 1, &read);
    // Item first, world second, as row vectors need: the position (1, 2, 3) moves by (100, 0, -50)
    // to (101, 2, -47). The bytes are compared, so readItems must arrive at exactly the floats of
    // this product.
    D3DXMatrixMultiply(&moved, &info.Matrix, &world);
    EXPECT_EQ(std::memcmp(&read, &moved, sizeof read), 0);
    scene.generators[1].readItems(0, 1, &read);
    EXPECT_EQ(std::memcmp(&read, &info.Matrix, sizeof read), 0);
    EXPECT_EQ(scene.generators[2].itemCount, 0u);
}

// The project's nature generators with their channel indices. A loaded generator comes from the
// plug-in: it is known by its type GUID.
std::vector<std::pair<uint32_t, Obn_DX8_NatureGenerator*>> GeneratorsOf(const scene::ProjectWithoutDevice& project) {
    // The channel index is kept beside the pointer because a held-back project needs both: the
    // index finds the record in loaded.layout.channels and selects the channel in
    // LoadHeldBackItems, while the pointer gives the live item count.
    std::vector<std::pair<uint32_t, Obn_DX8_NatureGenerator*>> generators;
    const std::vector<Vel_Channel*>& channels = project.host->Channels();
    for (uint32_t i = 0; i < channels.size(); ++i) {
        // The GUID comparison is what makes the static_cast valid; the cast itself checks nothing,
        // so a channel of another type must not get past this line.
        if (channels[i]->GetChannelType().TypeGuid == GUID_NatureGenerator)
            generators.push_back({i, static_cast<Obn_DX8_NatureGenerator*>(channels[i])});
    }
    return generators;
}

// A project loaded with its items held back: the generators hold none, the scene reads every
// item from the file exactly as the fully loaded generators give it (world matrix, NaN and all),
// and a file cut short after the load is refused, not read as identity items.
TEST(ExportScene, ItemsHeldBackInTheFileAreReadAsTheLoadedGeneratorsGiveThem) {
    apptest::TempFolder folder("verdurescaper-held-back-test");
    const std::string path = (folder / "held.vproj").string();
    {
        scene::DemoScene demo;
        auto session = apptest::SmallDemo(&demo);
        ASSERT_TRUE(session && demo.trees);
        NatureItemInfo info{};
        // Every third item goes to the grass, the others to the trees: 1667 and 3333. With the
        // single rock added below, each generator holds something, which the check for a count
        // above zero relies on. Positions form a grid 70 wide.
        for (int i = 0; i < 5000; ++i) {
            info.Matrix = RotationScaleTranslation(0.01f * static_cast<float>(i), 0.2f, 0, {1, 2, 1},
                                                   {static_cast<float>(i % 70), 1, static_cast<float>(i / 70)});
            (i % 3 ? demo.trees : demo.grass)->AddNatureItem(&info, false);
        }
        // Reuses the last matrix of the loop with one entry spoilt. NaN is not equal to itself, so
        // the comparison further down works on bytes; comparing floats would fail here even for a
        // perfect copy.
        info.Matrix._12 = std::numeric_limits<float>::quiet_NaN();
        demo.rocks->AddNatureItem(&info, false);
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, 100, 0, -50);
        demo.trees->SetWorldMatrix(world);
        demo.trees->SetUseWorldMatrix(true);
        std::string error;
        ASSERT_TRUE(SaveProjectFile(path, session->Host(), &error)) << error;
    }
    // The same file is loaded twice: `whole` fills its generators and supplies the expected
    // matrices, `held` leaves the items in the file. Its scene is given held.loaded as well, from
    // which the items can be found in the file.
    scene::ProjectWithoutDevice whole, held;
    std::string error;
    ASSERT_TRUE(scene::LoadProjectWithoutDevice(path, &whole, &error)) << error;
    ASSERT_TRUE(scene::LoadProjectWithoutDevice(path, &held, &error, scene::ItemLoading::HeldBack)) << error;
    const exporter::ExportScene want = exporter::CollectScene(*whole.host);
    const exporter::ExportScene got = exporter::CollectScene(*held.host, &held.loaded);
    ASSERT_EQ(got.generators.size(), want.generators.size());
    for (size_t g = 0; g < want.generators.size(); ++g) {
        const exporter::ExportGenerator &a = want.generators[g], &b = got.generators[g];
        SCOPED_TRACE(a.name);
        ASSERT_EQ(b.itemCount, a.itemCount);
        ASSERT_GT(a.itemCount, 0u);
        std::vector<D3DXMATRIX> fromGenerator(a.itemCount), fromFile(a.itemCount);
        // The first read takes all items in one call, the second splits them. With 3333 items the
        // pieces are 1666 and 1667, so a wrong start offset for the second piece shows up as a
        // difference.
        a.readItems(0, a.itemCount, fromGenerator.data());
        // In two pieces, as the writers read them.
        const size_t half = b.itemCount / 2;
        b.readItems(0, half, fromFile.data());
        b.readItems(half, b.itemCount - half, fromFile.data() + half);
        EXPECT_EQ(std::memcmp(fromFile.data(), fromGenerator.data(), a.itemCount * sizeof(D3DXMATRIX)), 0);
        // readItems has no result that is looked at here; whether the reading went well is asked
        // afterwards through CheckItemsRead, once all pieces are in.
        EXPECT_TRUE(b.CheckItemsRead(&error)) << error;
    }
    // Checked after the reads above, so it also shows that reading through the scene doesn't fill
    // the generators on the side.
    for (auto [index, generator] : GeneratorsOf(held))
        EXPECT_EQ(generator->GetNatureItemCount(), 0) << generator->GetChannelName();

    // Cut inside the last generator's items.
    const ProjectChannelRecord& record = held.loaded.layout.channels[GeneratorsOf(held).back().first];
    const ChunkEntry* itemChunk = scene::FindChunk(record, "FSII");
    ASSERT_NE(itemChunk, nullptr);
    // The chunk's offset counts from the record's chunksOffset, so the two are added to get a
    // place in the file. A matrix takes 64 bytes, so the 100 bytes left of the chunk hold at most
    // one whole item.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(record.chunksOffset + itemChunk->offset + 100)), 0);
    const exporter::ExportGenerator& last = got.generators.back();
    std::vector<D3DXMATRIX> items(last.itemCount);
    // Reading from the shortened file must return normally; the failure is reported by the check
    // after it. Until that check has passed, the matrices in `items` mean nothing.
    last.readItems(0, last.itemCount, items.data());
    EXPECT_FALSE(last.CheckItemsRead(&error));
    EXPECT_NE(error.find("changed after it was loaded"), std::string::npos) << error;
}

// One generator's items at a time, as inspect goes through them: loaded, checked and let go; a
// file that changed in between is refused and leaves the generator empty.
TEST(ExportScene, HeldBackItemsAreLoadedOneGeneratorAtATimeAndLetGo) {
    apptest::TempFolder folder("verdurescaper-held-back-load-test");
    const std::string path = (folder / "held.vproj").string();
    {
        scene::DemoScene demo;
        auto session = apptest::SmallDemo(&demo);
        ASSERT_TRUE(session && demo.trees);
        NatureItemInfo info{};
        // Items stand at x = 0, 1, 2 and so on, so the number loaded can be read from the bounding
        // box: 300 trees end at x = 299 and 20 rocks at x = 19. The grass gets none, which covers
        // loading an empty generator.
        for (int i = 0; i < 300; ++i) {
            info.Matrix = RotationScaleTranslation(0, 0, 0, {1, 1, 1}, {static_cast<float>(i), 0, 0});
            demo.trees->AddNatureItem(&info, false);
            if (i < 20) demo.rocks->AddNatureItem(&info, false);
        }
        std::string error;
        ASSERT_TRUE(SaveProjectFile(path, session->Host(), &error)) << error;
    }
    scene::ProjectWithoutDevice held;
    std::string error;
    ASSERT_TRUE(scene::LoadProjectWithoutDevice(path, &held, &error, scene::ItemLoading::HeldBack)) << error;
    const auto generators = GeneratorsOf(held);
    ASSERT_EQ(generators.size(), 3u);
    const int counts[] = {300, 20, 0};
    for (size_t g = 0; g < generators.size(); ++g) {
        auto [index, generator] = generators[g];
        ASSERT_TRUE(scene::LoadHeldBackItems(held.loaded, *held.host, index, &error)) << error;
        EXPECT_EQ(generator->GetNatureItemCount(), counts[g]);
        // An empty generator has no item to set a box, so its maximum isn't looked at.
        if (counts[g] > 0) {
            EXPECT_FLOAT_EQ(generator->GetBoundingBoxMax().x, static_cast<float>(counts[g] - 1));
        }
        // Let go before the next round loads its generator, so that one generator's items are in
        // memory at a time.
        scene::ReleaseItems(*generator);
        EXPECT_EQ(generator->GetNatureItemCount(), 0);
    }

    // One byte of the first generator's items changed in place.
    const ProjectChannelRecord& record = held.loaded.layout.channels[generators[0].first];
    const ChunkEntry* itemChunk = scene::FindChunk(record, "FSII");
    ASSERT_NE(itemChunk, nullptr);
    {
        // Opening for both input and output keeps the contents; output alone would empty the file.
        // The file's length stays the same, so a size check could not notice this change. The
        // inner block closes the stream, which gets the byte written out before the load below.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(record.chunksOffset + itemChunk->offset + 5));
        file.put('\x7F');
    }
    EXPECT_FALSE(scene::LoadHeldBackItems(held.loaded, *held.host, generators[0].first, &error));
    EXPECT_NE(error.find("changed after it was loaded"), std::string::npos) << error;
    // A refused load must not leave the items it had already taken in.
    EXPECT_EQ(generators[0].second->GetNatureItemCount(), 0);
}

// A small demo project whose generators hold known items, some of them not TRS.
class Export : public ::testing::Test {
protected:
    // Runs once for all tests and saves one demo at successive stages, so the order of steps
    // decides what each file holds: bare has no items, good has 300 trees and 300 grass, sheared
    // adds four rocks, latin1 and comma just rename the rocks, and large adds 150000 trees. Moving
    // a save or an add changes the counts that the tests expect.
    static void SetUpTestSuite() {
        folder = new apptest::TempFolder("verdurescaper-export-test");
        std::string error;
        scene::DemoScene demo;
        auto session = apptest::SmallDemo(&demo);
        ASSERT_TRUE(session && demo.target);
        ASSERT_TRUE(SaveProjectFile(Path("bare.vproj"), session->Host(), &error)) << error;
        // The mesh and the world matrix are copied out because the demo and its session end with
        // this function, while the tests compare against them later.
        target = new MeshData(demo.target->GetMesh());
        targetWorld = demo.target->GetWorldMatrix();
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        auto add = [](Obn_DX8_NatureGenerator* generator, const D3DXMATRIX& m) {
            NatureItemInfo info{};
            info.Matrix = m;
            generator->AddNatureItem(&info, false);
        };
        // The rocks are left empty, so good.vproj also covers a generator without items. All
        // scales are positive, at least 0.5 across and 0.7 deep, so each of these matrices is a
        // plain TRS. Positions lie within 100 units of the origin in x and z, the size the
        // comparisons use for their tolerance.
        for (Obn_DX8_NatureGenerator* generator : {demo.trees, demo.grass}) {
            for (int i = 0; i < 300; ++i) {
                add(generator,
                    RotationScaleTranslation(6.28f * unit(random), 0.3f * unit(random), 0.2f * unit(random),
                                             {0.5f + unit(random), 0.5f + 2 * unit(random), 0.7f},
                                             {200 * unit(random) - 100, 20 * unit(random), 200 * unit(random) - 100}));
            }
        }
        ASSERT_TRUE(SaveProjectFile(Path("good.vproj"), session->Host(), &error)) << error;
        // Four rocks at the same place (1, 2, 3): one sound, two sheared, one with a NaN in _12.
        // That is where the warning's count of 3, one non-finite and two sheared, comes from. The
        // NaN is the last item, and the inspect test looks for it at index 3.
        add(demo.rocks, RotationScaleTranslation(0.5f, 0, 0, {1, 1, 1}, {1, 2, 3}));
        add(demo.rocks, Sheared());
        add(demo.rocks, Sheared());
        D3DXMATRIX notANumber = RotationScaleTranslation(0, 0, 0, {1, 1, 1}, {1, 2, 3});
        notANumber._12 = std::numeric_limits<float>::quiet_NaN();
        add(demo.rocks, notANumber);
        ASSERT_TRUE(SaveProjectFile(Path("sheared.vproj"), session->Host(), &error)) << error;
        // A name that is not UTF-8, as a damaged or foreign project file may hold.
        demo.rocks->SetChannelName("Rocks \xFF\xFE");
        ASSERT_TRUE(SaveProjectFile(Path("latin1.vproj"), session->Host(), &error)) << error;
        demo.rocks->SetChannelName("Rocks, \"big\"");
        ASSERT_TRUE(SaveProjectFile(Path("comma.vproj"), session->Host(), &error)) << error;
        // The plain name is put back before the last save, so large.vproj differs from
        // sheared.vproj just by its extra trees.
        demo.rocks->SetChannelName(scene::kRocksName);
        // A long export: enough items for progress lines.
        for (int i = 0; i < 150000; ++i) {
            add(demo.trees,
                RotationScaleTranslation(0.001f * static_cast<float>(i), 0, 0, {1, 1, 1},
                                         {static_cast<float>(i % 400) - 200, 0, static_cast<float>(i / 400) - 200}));
        }
        ASSERT_TRUE(SaveProjectFile(Path("large.vproj"), session->Host(), &error)) << error;
    }
    static void TearDownTestSuite() {
        delete folder;
        delete target;
    }
    static std::string Path(const std::string& name) { return (*folder / name).string(); }

    // Every generator's item matrices in the project, by generator name, as inspect --items tells.
    static std::map<std::string, std::vector<D3DXMATRIX>> ProjectItems(const std::string& project) {
        // Takes the expected matrices from the program's own inspect command, so no test has to
        // repeat the random sequence. Items are grouped by channel name, so two generators of one
        // name would run together in one list.
        const apptest::RunResult run =
            apptest::RunProgram("inspect " + Quoted(project) + " --json --items", folder->Path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::map<std::string, std::vector<D3DXMATRIX>> items;
        const nlohmann::json document = nlohmann::json::parse(run.out);
        for (const auto& channel : document["channels"]) {
            if (!channel.contains("generator")) continue;
            auto& list = items[channel["name"].get<std::string>()];
            for (const auto& numbers : channel["generator"]["items"]) {
                D3DXMATRIX m;
                // The sixteen numbers come row by row: number 13 is row 3, column 1, the height. A
                // matrix with a NaN can't be read here, since inspect writes it as null and
                // get<float> throws on null; good.vproj holds finite numbers alone.
                for (int k = 0; k < 16; ++k) m.m[k / 4][k % 4] = numbers[k].get<float>();
                list.push_back(m);
            }
        }
        return items;
    }

    // Static because googletest makes a new fixture object for each test, while these are filled
    // once by SetUpTestSuite and deleted by TearDownTestSuite. Path depends on the folder and
    // can't be used before then.
    static apptest::TempFolder* folder;
    static MeshData* target;  // the terrain target's mesh, as the project holds it
    static D3DXMATRIX targetWorld;
};
apptest::TempFolder* Export::folder = nullptr;
MeshData* Export::target = nullptr;
D3DXMATRIX Export::targetWorld;

TEST_F(Export, MeshesReadBackAsTheProjectHoldsThemWithTheirWinding) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ASSERT_EQ(std::memcmp(&targetWorld, &identity, sizeof identity), 0) << "the comparison below takes no world";
    // No items yet: the target is the only mesh a node places.
    const apptest::RunResult run = apptest::RunProgram(
        "export " + Quoted(Path("bare.vproj")) + " --out " + Quoted(Path("bare.glb")), folder->Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    MeshData mesh;
    std::string error;
    ASSERT_TRUE(scene::LoadMeshFile(Path("bare.glb"), &mesh, &error)) << error;
    // The sizes are asserted before each memcmp, which would otherwise read past the shorter
    // array. A position is three floats, 12 bytes, and a uv two floats, 8 bytes.
    ASSERT_EQ(mesh.positions.size(), target->positions.size());
    // Mirrored out and back: the same floats, and the same triangles turning the same way.
    EXPECT_EQ(std::memcmp(mesh.positions.data(), target->positions.data(), mesh.positions.size() * 12), 0);
    // A mirror turns triangles inside out, so writer and reader each have to account for it. Equal
    // index lists show that the two changes cancel out; if one side left its part out, positions
    // would still match and just this line would fail.
    EXPECT_EQ(mesh.indices, target->indices);
    ASSERT_EQ(mesh.uvs.size(), target->uvs.size());
    EXPECT_EQ(std::memcmp(mesh.uvs.data(), target->uvs.data(), mesh.uvs.size() * 8), 0);
    ASSERT_EQ(mesh.normals.size(), target->normals.size());
    for (size_t i = 0; i < mesh.normals.size(); i += 97) {
        const D3DXVECTOR3 d = mesh.normals[i] - target->normals[i];
        EXPECT_LT(D3DXVec3Length(&d), 1e-5f) << "normal " << i;
    }
}

TEST_F(Export, GltfReadsBackWithEveryItemWhereTheProjectHasIt) {
    const auto items = ProjectItems(Path("good.vproj"));
    ASSERT_EQ(items.at("Trees").size(), 300u);
    for (const char* file : {"scene.glb", "scene.gltf"}) {
        const apptest::RunResult run = apptest::RunProgram(
            "export " + Quoted(Path("good.vproj")) + " --out " + Quoted(Path(file)), folder->Path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // All items here are plain TRS, so not even a warning may appear. The 600 below is 300
        // trees and 300 grass.
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("600 items"), std::string::npos) << run.out;
        std::vector<scene::GltfInstances> read;
        std::string error;
        ASSERT_TRUE(scene::LoadGltfInstances(Path(file), &read, &error)) << error;
        // Generators without items have no instanced node.
        ASSERT_EQ(read.size(), 2u) << file;
        for (const scene::GltfInstances& node : read) {
            // Looked up by name, so the order of the nodes doesn't matter, but within a node item
            // i must be the project's item i. A node named after no generator makes at() throw.
            const std::vector<D3DXMATRIX>& want = items.at(node.node);
            ASSERT_EQ(node.matrices.size(), want.size()) << file << " " << node.node;
            for (size_t i = 0; i < want.size(); ++i)
                ExpectNear(want[i], node.matrices[i], 100.0f,
                           std::string(file) + " " + node.node + " item " + std::to_string(i));
        }
        // The mesh reader expands the instances: one copy of the source per item, plus the target.
        MeshData mesh;
        ASSERT_TRUE(scene::LoadMeshFile(Path(file), &mesh, &error)) << error;
        // A loose lower limit, an average of more than four triangles per item, not the exact
        // count.
        EXPECT_GT(mesh.TriangleCount(), 600u * 4);
    }
}

TEST_F(Export, LowerLevelsGoOutAsLodNodesOfTheSameInstancesWithCoverageFromTheDistances) {
    const apptest::RunResult run = apptest::RunProgram(
        "export " + Quoted(Path("good.vproj")) + " --out " + Quoted(Path("levels.gltf")), folder->Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json doc = nlohmann::json::parse(apptest::ReadText(*folder / "levels.gltf"));
    const auto& used = doc["extensionsUsed"];
    EXPECT_NE(std::find(used.begin(), used.end(), "MSFT_lod"), used.end());
    const auto& nodes = doc["nodes"];
    const auto& sceneNodes = doc["scenes"][0]["nodes"];
    // Tells whether the scene lists the node as a root. The lower levels must not be there, or a
    // viewer without MSFT_lod would draw them on top of the full mesh.
    auto inScene = [&](int node) { return std::find(sceneNodes.begin(), sceneNodes.end(), node) != sceneNodes.end(); };
    int trees = -1;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        // Only a generator with an "SLOD levels" envelope draws its lower levels.
        if (node.value("name", "") != "Trees") {
            const bool hasLevels = node.contains("extensions") && node["extensions"].contains("MSFT_lod");
            EXPECT_FALSE(inScene(static_cast<int>(i)) && hasLevels) << node.value("name", "");
            continue;
        }
        trees = static_cast<int>(i);
    }
    ASSERT_GE(trees, 0);
    const auto& node = nodes[static_cast<size_t>(trees)];
    ASSERT_TRUE(inScene(trees));
    const auto& ids = node["extensions"]["MSFT_lod"]["ids"];
    ASSERT_EQ(ids.size(), 2u);
    for (size_t level = 0; level < ids.size(); ++level) {
        const int id = ids[level].get<int>();
        const auto& lower = nodes[static_cast<size_t>(id)];
        EXPECT_FALSE(inScene(id)) << "a level is drawn through its generator's node only";
        EXPECT_EQ(doc["meshes"][lower["mesh"].get<size_t>()]["name"], "Tree LOD " + std::to_string(level + 1));
        // Equal extension objects mean that the level refers to the same instance data as the full
        // mesh, so the transforms aren't written again for every level.
        EXPECT_EQ(lower["extensions"]["EXT_mesh_gpu_instancing"], node["extensions"]["EXT_mesh_gpu_instancing"]);
    }
    // Level 1 from 25 units, level 2 from 55, culled at 110: the coverage a sphere has there.
    const auto& coverage = node["extras"]["MSFT_screencoverage"];
    // One value each for the full mesh and its two lower levels, the last being where the item
    // disappears. Coverage falls in proportion to distance: 55 / 25 gives 2.2 and 110 / 55 gives
    // 2. A coverage measured as area would give the squares, 4.84 and 4.
    ASSERT_EQ(coverage.size(), 3u);
    EXPECT_GT(coverage[0].get<double>(), 0.0);
    EXPECT_LE(coverage[0].get<double>(), 1.0);
    EXPECT_NEAR(coverage[0].get<double>() / coverage[1].get<double>(), 55.0 / 25.0, 0.02);
    EXPECT_NEAR(coverage[1].get<double>() / coverage[2].get<double>(), 110.0 / 55.0, 0.02);
}

TEST_F(Export, ItemsThatAreNotTrsAreCountedInOneWarningOrRefusedWithStrict) {
    const apptest::RunResult loose = apptest::RunProgram(
        "export " + Quoted(Path("sheared.vproj")) + " --out " + Quoted(Path("loose.glb")), folder->Path());
    EXPECT_EQ(loose.exitCode, 0) << loose.err;
    EXPECT_EQ(apptest::LineCount(loose.err), 1u) << loose.err;
    EXPECT_NE(loose.err.find("warning: 3 items are not a translation, rotation and scale (1 non-finite, 2 sheared)"),
              std::string::npos)
        << loose.err;
    EXPECT_TRUE(std::filesystem::exists(Path("loose.glb")));

    for (const std::string out : {"strict.glb", "strict.csv"}) {
        // The CSV case asks for the trs columns because that is the layout in which a matrix has
        // to be split, so the same three items stand in the way.
        const std::string columns = out == "strict.csv" ? " --columns trs" : "";
        const apptest::RunResult strict = apptest::RunProgram(
            "export " + Quoted(Path("sheared.vproj")) + " --strict" + columns + " --out " + Quoted(Path(out)),
            folder->Path());
        EXPECT_EQ(strict.exitCode, 1) << out;
        EXPECT_EQ(apptest::LineCount(strict.err), 1u) << strict.err;
        EXPECT_NE(strict.err.find("3 items are not a translation, rotation and scale"), std::string::npos)
            << strict.err;
        // A refused export leaves neither the finished file nor the .partial one beside it.
        EXPECT_FALSE(std::filesystem::exists(Path(out)));
        EXPECT_FALSE(std::filesystem::exists(Path(out + ".partial")));
    }
}

// Splits at every comma and knows nothing of quotes, so it suits just files whose generator names
// hold no comma, as in good.vproj. An empty last field would be dropped, since getline finds
// nothing after the final comma.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        std::string field;
        while (std::getline(in, field, ',')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

TEST_F(Export, CsvGivesEveryItemExactlyInBothLayouts) {
    const auto items = ProjectItems(Path("good.vproj"));
    for (const std::string columns : {"matrix", "trs"}) {
        // --format makes any name a CSV file.
        const std::string out = Path("points-" + columns + (columns == "matrix" ? ".txt" : ".csv"));
        const apptest::RunResult run = apptest::RunProgram(
            "export " + Quoted(Path("good.vproj")) + " --format csv --columns " + columns + " --out " + Quoted(out),
            folder->Path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto rows = CsvRows(apptest::ReadText(out));
        // One heading row and 600 items.
        ASSERT_EQ(rows.size(), 601u) << columns;
        EXPECT_EQ(rows[0][0], "generator");
        std::map<std::string, size_t> seen;
        for (size_t r = 1; r < rows.size(); ++r) {
            const std::string& name = rows[r][0];
            // Counts the rows per generator, so each row is held against the next item of its own
            // generator, whichever order the generators are written in. A row too many makes at()
            // throw.
            const D3DXMATRIX& want = items.at(name).at(seen[name]++);
            if (columns == "matrix") {
                ASSERT_EQ(rows[r].size(), 17u);
                // The shortest text of each float reads back as that float.
                for (int k = 0; k < 16; ++k) ASSERT_EQ(std::stof(rows[r][k + 1]), want.m[k / 4][k % 4]) << r;
            } else {
                ASSERT_EQ(rows[r].size(), 11u);
                gltf::Trs trs;
                float* numbers[3] = {trs.translation, trs.rotation, trs.scale};
                // Spreads ten columns over three arrays: k 0 to 2 go to the translation, 3 to 6 to
                // the rotation, 7 to 9 to the scale. For k = 5 that is rotation[2], read from
                // column 6, as column 0 holds the name.
                for (int k = 0; k < 10; ++k)
                    numbers[k < 3 ? 0 : k < 7 ? 1 : 2][k < 3 ? k : k < 7 ? k - 3 : k - 7] = std::stof(rows[r][k + 1]);
                ExpectNear(want, gltf::ComposeTrs(trs), 100.0f, "row " + std::to_string(r));
            }
        }
        EXPECT_EQ(seen["Trees"], 300u);
        EXPECT_EQ(seen["Grass"], 300u);
    }
}

TEST_F(Export, InspectJsonHoldsTheProjectsChannelsLinksAndGenerators) {
    const apptest::RunResult run =
        apptest::RunProgram("inspect " + Quoted(Path("sheared.vproj")) + " --json", folder->Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["formatVersion"], kProjectFormatVersion);
    EXPECT_EQ(document["channelCount"], document["channels"].size());
    std::map<std::string, nlohmann::json> generators;
    for (const auto& channel : document["channels"]) {
        EXPECT_TRUE(channel.contains("typeGuid") && channel.contains("links"));
        if (channel.contains("generator")) generators[channel["name"]] = channel["generator"];
    }
    ASSERT_EQ(generators.size(), 3u);
    EXPECT_EQ(generators["Trees"]["itemCount"], 300);
    EXPECT_EQ(generators["Rocks"]["itemCount"], 4);
    EXPECT_FALSE(generators["Trees"].contains("items")) << "items only with --items";
    // All four rocks stand at (1, 2, 3), so the box is that single point. The NaN is in the
    // rotation part of its matrix and must not spread into the box.
    const auto& box = generators["Rocks"]["boundingBox"];
    EXPECT_EQ(box["min"][0].get<float>(), 1.0f);
    EXPECT_EQ(box["max"][2].get<float>(), 3.0f);
    EXPECT_TRUE(generators["Trees"]["cullingDistance"].contains("effective"));

    // With --items, every matrix; a number that is not finite is null.
    const apptest::RunResult withItems =
        apptest::RunProgram("inspect " + Quoted(Path("sheared.vproj")) + " --json --items", folder->Path());
    ASSERT_EQ(withItems.exitCode, 0) << withItems.err;
    const nlohmann::json full = nlohmann::json::parse(withItems.out);
    bool rocks = false;
    for (const auto& channel : full["channels"]) {
        if (channel["name"] != "Rocks") continue;
        rocks = true;
        const auto& items = channel["generator"]["items"];
        ASSERT_EQ(items.size(), 4u);
        // Index 13 is _42, the height 2 of the first rock. In the last rock index 1 is _12, the
        // NaN, while its neighbour _11 is still the number 1: one bad entry doesn't blank the
        // whole matrix.
        EXPECT_EQ(items[0][13].get<float>(), 2.0f);
        EXPECT_TRUE(items[3][1].is_null());
        EXPECT_EQ(items[3][0].get<float>(), 1.0f);
    }
    EXPECT_TRUE(rocks);
}

TEST_F(Export, LongExportsShowProgressAndWriteWhatAShortOneWould) {
    const apptest::RunResult run = apptest::RunProgram(
        "export " + Quoted(Path("large.vproj")) + " --out " + Quoted(Path("large.glb")), folder->Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Lines of "items DONE/TOTAL", rising, ending with all of them.
    const size_t total = 150300 + 300 + 4;
    std::vector<size_t> done;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t n = 0, of = 0;
        // Lines of another form or with another total are passed over. Both numbers have to be
        // read, hence the comparison with 2.
        if (std::sscanf(line.c_str(), " items %zu/%zu", &n, &of) == 2 && of == total) done.push_back(n);
    }
    // Must come before front() and back(), which aren't allowed on an empty vector. The sorted
    // check lets a number repeat, but the full total may appear just once.
    ASSERT_GE(done.size(), 2u) << run.out;
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << run.out;
    EXPECT_EQ(done.front(), 0u);
    EXPECT_EQ(done.back(), total);
    EXPECT_EQ(std::count(done.begin(), done.end(), total), 1);
    std::vector<scene::GltfInstances> read;
    std::string error;
    ASSERT_TRUE(scene::LoadGltfInstances(Path("large.glb"), &read, &error)) << error;
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].node, "Trees");
    ASSERT_EQ(read[0].matrices.size(), 150300u);
    // The runs that threads took on land in the item order.
    for (size_t i : {size_t{300}, size_t{65835}, size_t{150299}}) {
        const float k = static_cast<float>(i - 300);
        ExpectNear(RotationScaleTranslation(0.001f * k, 0, 0, {1, 1, 1},
                                            {std::fmod(k, 400.0f) - 200, 0, std::floor(k / 400.0f) - 200}),
                   read[0].matrices[i], 200.0f, "item " + std::to_string(i));
    }
}

TEST_F(Export, CsvQuotesANameThatHoldsACommaOrAQuote) {
    const apptest::RunResult run = apptest::RunProgram(
        "export " + Quoted(Path("comma.vproj")) + " --out " + Quoted(Path("comma.csv")), folder->Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = apptest::ReadText(Path("comma.csv"));
    // The newline ties the match to the start of a row. The whole name is put in quotes because of
    // its comma, and each quote inside it is doubled.
    EXPECT_NE(text.find("\n\"Rocks, \"\"big\"\"\",1,"), std::string::npos) << text.substr(0, 400);
}

TEST_F(Export, NamesThatAreNotUtf8ComeOutReplacedNotAsACrash) {
    for (const std::string& command :
         {"export " + Quoted(Path("latin1.vproj")) + " --out " + Quoted(Path("latin1.glb")),
          "export " + Quoted(Path("latin1.vproj")) + " --out " + Quoted(Path("latin1.gltf")),
          "inspect " + Quoted(Path("latin1.vproj")) + " --json"}) {
        const apptest::RunResult run = apptest::RunProgram(command, folder->Path());
        EXPECT_EQ(run.exitCode, 0) << command << ": " << run.err;
        // rfind with start 0 can match just at the beginning, so this asks whether the command
        // starts with "inspect". Its JSON goes to the standard output, where the replaced name can
        // be looked for directly.
        if (command.rfind("inspect", 0) == 0) {
            EXPECT_NE(run.out.find("Rocks \xEF\xBF\xBD"), std::string::npos);  // U+FFFD
        }
    }
    std::vector<scene::GltfInstances> read;
    std::string error;
    ASSERT_TRUE(scene::LoadGltfInstances(Path("latin1.glb"), &read, &error)) << error;
    bool found = false;
    // Compares the beginning of the name alone, so it doesn't matter how many replacement
    // characters stand for the two bad bytes.
    for (const scene::GltfInstances& node : read) found = found || node.node.rfind("Rocks \xEF\xBF\xBD", 0) == 0;
    EXPECT_TRUE(found);
}

TEST_F(Export, BadArgumentsGiveOneLineAndWriteNothing) {
    // Each command line has a single thing wrong, so the message can be tied to it: a missing
    // project, an unknown file ending, a format that contradicts the ending, and an unknown column
    // layout.
    const struct {
        std::string arguments;
        std::string mentions;
    } cases[] = {
        {"export " + Path("missing.vproj") + " --out " + Path("a.glb"), "missing.vproj: no such file"},
        {"export " + Path("good.vproj") + " --out " + Path("a.obj"), "--out must name a .glb, .gltf or .csv"},
        {"export " + Path("good.vproj") + " --format gltf --out " + Path("a.glb"), "ends in .glb, not .gltf"},
        {"export " + Path("good.vproj") + " --columns xyz --out " + Path("a.csv"), "--columns must be matrix or trs"},
    };
    for (const auto& c : cases) {
        const apptest::RunResult run = apptest::RunProgram(c.arguments, folder->Path());
        EXPECT_EQ(run.exitCode, 1) << c.arguments;
        EXPECT_EQ(apptest::LineCount(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    }
    // Looked at after all cases, because two of them name a.glb as their output: a file left by
    // either would be found here.
    for (const char* name : {"a.glb", "a.obj", "a.csv"}) EXPECT_FALSE(std::filesystem::exists(Path(name))) << name;
}

}  // namespace
