// Materials and textures: read from OBJ material libraries and glTF, given by a scene file, kept
// by project files, and drawn textured and cut out on the GL device (a golden picture of a
// forest of textured cards). Set VERDURE_UPDATE_GOLDEN=1 to write the picture anew after an
// intended change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "AppTestSupport.h"
#include "MeshChannel.h"
#include "PngFiles.h"
#include "scene/ImageCompare.h"
#include "scene/MeshFiles.h"
#include "scene/SceneFile.h"

namespace {

using apptest::Quoted;

// Follows a material from an OBJ library, a glTF text or a scene file's keys into MeshData, and on
// through a saved project, a rendered picture and an exported file. TreeCardImage is the shared
// reference: WriteCards stores it beside an OBJ and its library, and later tests compare the
// texels they get back with a freshly made copy. The reading tests call the scene functions in
// this process, while the forest tests run the program's commands in order, the file written by
// one being the input of the next. The golden picture lies under the source tree named here, the
// other files in temporary folders.
const std::string kSource = VERDURE_SOURCE_DIR;

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read right after the call. Binary mode keeps the line ends as given.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A tree's silhouette on a card: a brown trunk and a green crown, transparent around them.
RgbaImage TreeCardImage() {
    // All bytes start at zero, so a texel that neither branch below paints keeps alpha 0. Painted
    // texels get 255, which leaves no half-transparent ones.
    RgbaImage image{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Rows follow each other from the top, four bytes to a texel: x = 1, y = 2 starts at
            // byte (2 * 32 + 1) * 4 = 260.
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * 32 + x) * 4];
            const float dx = (x - 15.5f) / 14.0f, dy = (y - 12.0f) / 12.0f;
            // The crown is an ellipse around (15.5, 12) with radii 14 and 12. It is tested before
            // the trunk and wins where they overlap, so of the trunk's rows 20 to 31 only 24 to 31
            // come out brown.
            if (dx * dx + dy * dy < 1.0f) {
                // Green climbs by 4 per column and starts again after eight: column 8 gives 110,
                // column 15 gives 138, column 16 gives 110 again. The stripes make a shifted or
                // mirrored texture differ from this one.
                p[0] = 40, p[1] = static_cast<uint8_t>(110 + 4 * (x % 8)), p[2] = 30, p[3] = 255;
            } else if (y >= 20 && x >= 14 && x <= 17) {
                p[0] = 100, p[1] = 64, p[2] = 32, p[3] = 255;
            }
        }
    }
    return image;
}

// Two crossed vertical quads, 4 units wide and 6 high, standing on the origin, texture
// coordinates 0 to 1 with v = 0 at the top (OBJ's vt counts v from the bottom).
const char* kCardsObj = R"(mtllib cards.mtl
v -2 0 0
v 2 0 0
v 2 6 0
v -2 6 0
v 0 0 -2
v 0 0 2
v 0 6 2
v 0 6 -2
vt 0 0
vt 1 0
vt 1 1
vt 0 1
usemtl crown
f 1/1 2/2 3/3 4/4
f 5/1 6/2 7/3 8/4
)";

// The OBJ names its library and the library names its picture by bare file names, so all three
// have to lie in the same folder. The function returns void because ASSERT_TRUE needs that.
void WriteCards(const std::filesystem::path& folder) {
    std::string error;
    ASSERT_TRUE(WritePngFile((folder / "card.png").string(), TreeCardImage(), &error)) << error;
    WriteText(folder / "cards.obj", kCardsObj);
    WriteText(folder / "cards.mtl", "newmtl crown\nKd 1 1 1\nmap_Kd card.png\n");
}

// The faces of two.obj switch from red to glass and back to red, so grouping has to gather
// triangles that are not neighbours in the file.
TEST(ObjMaterials, ReadsColoursOpacityAndTexturesAndGroupsTrianglesByMaterial) {
    apptest::TempFolder folder("verdurescaper-obj-materials-test");
    WriteCards(folder.Path());
    WriteText(folder / "two.obj", R"(mtllib two.mtl
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
usemtl red
f 1 2 3
usemtl glass
f 1 3 4
usemtl red
f 1 2 4
)");
    WriteText(folder / "two.mtl", "newmtl red\nKd 1 0 0\nnewmtl glass\nKd 0.5 0.5 0.5\nd 0.25\n");
    MeshData mesh;
    std::string error;
    ASSERT_TRUE(scene::LoadMeshFile((folder / "two.obj").string(), &mesh, &error)) << error;
    ASSERT_EQ(mesh.materials.size(), 2u);
    EXPECT_EQ(mesh.materials[0].colour[0], 1.0f);
    EXPECT_EQ(mesh.materials[0].colour[1], 0.0f);
    EXPECT_EQ(mesh.materials[0].alpha, MaterialAlpha::Opaque);
    EXPECT_NEAR(mesh.materials[1].colour[0], 0.214f, 0.001f);  // 0.5 as shown is 0.214 linear
    // Opacity is not a colour and is taken over without the sRGB conversion, hence the exact
    // comparison.
    EXPECT_EQ(mesh.materials[1].colour[3], 0.25f);
    // An opacity below 1 is enough for blending; this material has no texture.
    EXPECT_EQ(mesh.materials[1].alpha, MaterialAlpha::Blend);
    ASSERT_EQ(mesh.parts.size(), 2u);
    EXPECT_EQ(mesh.parts[0].indexCount, 6u);  // both red triangles, together
    EXPECT_EQ(mesh.parts[1].material, 1u);
    EXPECT_TRUE(mesh.IsConsistent(&error)) << error;

    // A texture with transparent texels is a cut-out.
    ASSERT_TRUE(scene::LoadMeshFile((folder / "cards.obj").string(), &mesh, &error)) << error;
    ASSERT_EQ(mesh.materials.size(), 1u);
    EXPECT_EQ(mesh.materials[0].texture.width, 32);
    EXPECT_EQ(mesh.materials[0].alpha, MaterialAlpha::Mask);

    // The same text without its folder has no materials: the palette colours it.
    ASSERT_TRUE(scene::ParseObj(kCardsObj, "cards.obj", &mesh, &error)) << error;
    EXPECT_TRUE(mesh.materials.empty());
}

// Every case puts its statements in front of the same sound triangle, so the refusal can come from
// the materials alone.
TEST(ObjMaterials, MaterialFilesThatCannotBeReadGiveOneLineNamingTheStatement) {
    apptest::TempFolder folder("verdurescaper-obj-material-errors-test");
    // A null library means that none is written for the case. The last case names the library
    // itself as the texture: the file exists, but its content is no image.
    const struct {
        const char* obj;
        const char* mtl;
        const char* expected;
    } cases[] = {
        {"mtllib missing.mtl\n", nullptr, "mtllib 'missing.mtl': no such file"},
        {"mtllib ../outside.mtl\n", nullptr, "outside the mesh file's folder"},
        {"mtllib m.mtl\nusemtl nothing\n", "newmtl a\n", "usemtl 'nothing': no material of that name"},
        {"mtllib m.mtl\n", "newmtl a\nmap_Kd gone.png\n", "map_Kd 'gone.png'"},
        {"mtllib m.mtl\n", "newmtl a\nmap_Kd m.mtl\n", "not a PNG or JPEG image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        WriteText(folder / "m.obj", std::string(c.obj) + "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        if (c.mtl) WriteText(folder / "m.mtl", c.mtl);
        MeshData mesh;
        std::string error;
        EXPECT_FALSE(scene::LoadMeshFile((folder / "m.obj").string(), &mesh, &error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        // The message has to fit on one line, as the commands print it.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// Packs three bytes into 24 bits and writes them as four digits of six bits. A last group of one
// or two bytes is filled with zero bits and padded with '=': the single byte 0x4D becomes
// \"TQ==\".
std::string Base64(const std::vector<uint8_t>& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = (uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// One triangle with texture coordinates, its material given as JSON.
std::string GltfTriangle(const std::string& materials, const std::string& images) {
    // Holds 9 position floats and then 6 texture coordinate floats, 36 + 24 = 60 bytes. The
    // byteLength and byteOffset values in the JSON below repeat these numbers and must change with
    // them.
    std::vector<uint8_t> buffer;
    // Appends the float's bytes as they lie in memory. glTF wants them little-endian, so this
    // counts on a little-endian host.
    auto put = [&buffer](float f) {
        const auto* b = reinterpret_cast<const uint8_t*>(&f);
        buffer.insert(buffer.end(), b, b + 4);
    };
    for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) put(f);
    for (float f : {0.f, 0.f, 1.f, 0.f, 0.f, 1.f}) put(f);
    // The materials go in as a complete JSON array. The images text follows directly after it, so
    // it must be empty or begin with a comma.
    return R"({"asset": {"version": "2.0"}, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "material": 0}]}],
      "buffers": [{"byteLength": 60, "uri": "data:application/octet-stream;base64,)" +
           Base64(buffer) + R"("}],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 24}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
                    {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC2"}],
      "materials": )" +
           materials + images + "}";
}

// Each case has the same base colour and varies the texture and the alpha mode. Where the JSON
// gives no alphaCutoff, the expected 0.5 is glTF's default.
TEST(GltfMaterials, ReadsTheBaseColourItsTextureAndTheAlphaMode) {
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(TreeCardImage(), &png));
    const std::string images =
        R"(, "textures": [{"source": 0}], "images": [{"uri": "data:image/png;base64,)" + Base64(png) + R"("}])";
    const struct {
        const char* name;
        std::string text;
        MaterialAlpha alpha;
        float cutoff;
        int textureWidth;
    } cases[] = {
        {"factor alone", GltfTriangle(R"([{"pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.25, 1, 1]}}])", ""),
         MaterialAlpha::Opaque, 0.5f, 0},
        {"texture, mask",
         GltfTriangle(
             R"([{"pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.25, 1, 1], "baseColorTexture": {"index": 0}},
                           "alphaMode": "MASK", "alphaCutoff": 0.3}])",
             images),
         MaterialAlpha::Mask, 0.3f, 32},
        {"texture, blend",
         GltfTriangle(
             R"([{"pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.25, 1, 1], "baseColorTexture": {"index": 0}},
                           "alphaMode": "BLEND"}])",
             images),
         MaterialAlpha::Blend, 0.5f, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshData mesh;
        std::string error;
        ASSERT_TRUE(scene::ParseGltf(c.text, false, "test.gltf", &mesh, &error)) << error;
        ASSERT_EQ(mesh.materials.size(), 1u);
        const MeshMaterial& m = mesh.materials[0];
        // glTF gives colour factors in linear values, so 0.5 stays 0.5, while the same number in
        // an OBJ library becomes 0.214.
        EXPECT_EQ(m.colour[0], 0.5f);
        EXPECT_EQ(m.colour[1], 0.25f);
        EXPECT_EQ(m.alpha, c.alpha);
        EXPECT_EQ(m.alphaCutoff, c.cutoff);
        EXPECT_EQ(m.texture.width, c.textureWidth);
        if (c.textureWidth) {
            // PNG is lossless, so the texels must come back byte for byte, those with alpha 0
            // included.
            EXPECT_EQ(m.texture.rgba, TreeCardImage().pixels);
        }
        EXPECT_TRUE(mesh.IsConsistent(&error)) << error;
    }
}

// The cards as a forest on a small terrain, each generator painted by strokes.
std::string ForestScene(const std::string& cardKeys) {
    // The extra keys land inside the Cards object right after its file name, so they must be empty
    // or begin with a comma.
    return R"({"version": 1,
      "meshes": [{"name": "Ground", "generate": "terrain", "size": 60, "resolution": 16},
                 {"name": "Cards", "file": "cards.obj")" +
           cardKeys + R"(}],
      "collision_objects": [{"name": "Ground shape", "mesh": "Ground"}],
      "generators": [{"name": "Trees", "source": "Cards", "targets": ["Ground shape"],
                      "settings": {"culling_distance": 200, "fading_distance": 150}}]})";
}

// Runs new, paint and render one after the other; an exit code other than 0 stops the test, since
// the next command would lack its input.
TEST(TexturedForest, DrawsItsCardsTexturedAndCutOutLikeItsPictureAndKeepsThemInTheProject) {
    apptest::TempFolder folder("verdurescaper-textured-forest-test");
    WriteCards(folder.Path());
    WriteText(folder / "forest.json", ForestScene(""));
    // The fixed seed makes the stroke place the same cards in each run, which the comparison with
    // a stored picture depends on.
    WriteText(folder / "strokes.json", R"({"strokes": [
        {"generator": "Trees", "mode": "brush", "at": [0, 0], "items": 60, "radius": 25, "seed": 3}]})");
    const std::filesystem::path project = folder / "forest.vproj", painted = folder / "painted.vproj",
                                picture = folder / "forest.png";
    apptest::RunResult run =
        apptest::RunProgram("new " + Quoted(folder / "forest.json") + " --out " + Quoted(project), folder.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = apptest::RunProgram(
        "paint " + Quoted(project) + " --strokes " + Quoted(folder / "strokes.json") + " --out " + Quoted(painted),
        folder.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = apptest::RunProgram(
        "render " + Quoted(painted) + " --camera=0,14,-45,0,2,0,50 --size 160x120 --out " + Quoted(picture),
        folder.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;

    RgbaImage image;
    std::string error;
    ASSERT_TRUE(ReadPngFile(picture.string(), &image, &error)) << error;
    const std::string golden = kSource + "/tests/app/golden/textured-forest.png";
    // Only the variable's presence is tested, so even the value 0 rewrites the golden picture. The
    // coverage checks further down still run in that case.
    if (std::getenv("VERDURE_UPDATE_GOLDEN")) {
        ASSERT_TRUE(WritePngFile(golden, image, &error)) << error;
    } else {
        RgbaImage expected;
        ASSERT_TRUE(ReadPngFile(golden, &expected, &error)) << error;
        // Two allowances apply: a channel may differ by the tolerance before its pixel counts as
        // different, and a share of the 160 * 120 = 19200 pixels may count. A share of 0.01, for
        // example, would let 192 pixels differ.
        const scene::ImageDifference d = scene::CompareImages(image, expected, scene::kGoldenChannelTolerance);
        ASSERT_TRUE(d.sameSize);
        EXPECT_LE(d.differingPixels, static_cast<long>(scene::kGoldenPixelShare * 160 * 120))
            << "largest channel difference " << d.maxChannelDifference;
    }
    // The crowns' green shows, and the cut-out corners of the cards let the sky through.
    const scene::Coverage coverage = scene::MeasureCoverage(image);
    // These bounds do not depend on the golden picture, so they also catch a wrong picture that
    // was just written as the new golden one.
    EXPECT_GT(coverage.green, 0.05);
    EXPECT_GT(coverage.sky, 0.2);

    // The project keeps the material and its texture.
    auto session = scene::HostSession::Open(32, 32, &error);
    // The session is tested first, so a failed Open ends here with its error instead of being
    // dereferenced.
    ASSERT_TRUE(session && session->LoadProject(painted.string(), &error)) << error;
    auto* cards = dynamic_cast<MeshChannel*>(session->FindByName("Cards"));
    ASSERT_NE(cards, nullptr);
    const MeshData mesh = cards->GetMesh();
    ASSERT_EQ(mesh.materials.size(), 1u);
    EXPECT_EQ(mesh.materials[0].alpha, MaterialAlpha::Mask);
    // The painted project was written by paint from the one written by new, so the texels have
    // gone through two saves and a load before this one.
    EXPECT_EQ(mesh.materials[0].texture.rgba, TreeCardImage().pixels);
}

TEST(SceneFileMaterials, AColourOrTextureOfTheMeshsOwnReplacesItsFilesMaterials) {
    apptest::TempFolder folder("verdurescaper-scene-materials-test");
    WriteCards(folder.Path());
    // All sixteen bytes are 90, the alpha bytes too. The case with the texture alone still expects
    // Opaque: the scene file's alpha key selects the mask, not the texels.
    RgbaImage bark{2, 2, std::vector<uint8_t>(16, 90)};
    std::string error;
    ASSERT_TRUE(WritePngFile((folder / "bark.png").string(), bark, &error)) << error;
    // The cards' own material is a textured mask, so the Opaque and Blend results and the widths 0
    // and 2 show that nothing of it is left. Without a colour key the texture is tinted white,
    // hence red 1.
    const struct {
        const char* keys;
        float red;  // linear
        MaterialAlpha alpha;
        int textureWidth;
    } cases[] = {
        {R"(, "colour": [1, 0.5, 0])", 1.0f, MaterialAlpha::Opaque, 0},
        {R"(, "colour": [0.5, 0.5, 0.5, 0.5])", 0.214f, MaterialAlpha::Blend, 0},
        {R"(, "texture": "bark.png")", 1.0f, MaterialAlpha::Opaque, 2},
        {R"(, "texture": "bark.png", "alpha": "mask", "alpha_cutoff": 0.2)", 1.0f, MaterialAlpha::Mask, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // A new session for each case keeps the meshes of the case before out of the lookup by
        // name.
        auto session = scene::HostSession::Open(32, 32, &error);
        scene::SceneDescription d;
        ASSERT_TRUE(scene::ReadSceneText(ForestScene(c.keys), "forest.json", folder.Path().string(), &d, &error))
            << error;
        ASSERT_TRUE(scene::BuildScene(*session, d, nullptr, &error)) << error;
        const MeshData mesh = dynamic_cast<MeshChannel*>(session->FindByName("Cards"))->GetMesh();
        ASSERT_EQ(mesh.materials.size(), 1u);
        EXPECT_NEAR(mesh.materials[0].colour[0], c.red, 0.001f);
        EXPECT_EQ(mesh.materials[0].alpha, c.alpha);
        EXPECT_EQ(mesh.materials[0].texture.width, c.textureWidth);
    }
    scene::SceneDescription d;
    // A colour component of 2 is refused while the text is read, before anything is built.
    EXPECT_FALSE(scene::ReadSceneText(ForestScene(R"(, "colour": [2, 0, 0])"), "forest.json", folder.Path().string(),
                                      &d, &error));
    auto session = scene::HostSession::Open(32, 32, &error);
    // Reading the text does not open the texture, so a missing picture passes here and fails in
    // BuildScene, whose message has to name both the scene file and the picture.
    ASSERT_TRUE(scene::ReadSceneText(ForestScene(R"(, "texture": "none.png")"), "forest.json", folder.Path().string(),
                                     &d, &error))
        << error;
    EXPECT_FALSE(scene::BuildScene(*session, d, nullptr, &error));
    EXPECT_NE(error.find("forest.json:"), std::string::npos) << error;
    EXPECT_NE(error.find("none.png"), std::string::npos) << error;
}

}  // namespace

namespace {

// Exports the same painted forest as binary and as text glTF and reads each back with the loader,
// so writer and reader are checked against each other.
TEST(TexturedForest, ExportedGltfCarriesTheMaterialsAndTexturesBack) {
    apptest::TempFolder folder("verdurescaper-material-export-test");
    WriteCards(folder.Path());
    WriteText(folder / "forest.json", ForestScene(""));
    WriteText(folder / "strokes.json", R"({"strokes": [
        {"generator": "Trees", "mode": "brush", "at": [0, 0], "items": 60, "radius": 25, "seed": 3}]})");
    const std::filesystem::path project = folder / "forest.vproj", painted = folder / "painted.vproj";
    ASSERT_EQ(apptest::RunProgram("new " + Quoted(folder / "forest.json") + " --out " + Quoted(project), folder.Path())
                  .exitCode,
              0);
    ASSERT_EQ(apptest::RunProgram("paint " + Quoted(project) + " --strokes " + Quoted(folder / "strokes.json") +
                                      " --out " + Quoted(painted),
                                  folder.Path())
                  .exitCode,
              0);
    for (const char* file : {"forest.glb", "forest.gltf"}) {
        SCOPED_TRACE(file);
        const apptest::RunResult run =
            apptest::RunProgram("export " + Quoted(painted) + " --out " + Quoted(folder / file), folder.Path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        MeshData mesh;
        std::string error;
        ASSERT_TRUE(scene::LoadMeshFile((folder / file).string(), &mesh, &error)) << error;
        // Searches by content because the card's place among the exported materials is not fixed
        // by this test. The texel comparison rules out another mask material.
        const auto card = std::find_if(mesh.materials.begin(), mesh.materials.end(), [](const MeshMaterial& m) {
            return m.alpha == MaterialAlpha::Mask && m.texture.rgba == TreeCardImage().pixels;
        });
        ASSERT_NE(card, mesh.materials.end());
        EXPECT_EQ(card->colour[0], 1.0f);
        EXPECT_EQ(card->alphaCutoff, 0.5f);
        EXPECT_TRUE(mesh.IsConsistent(&error)) << error;
    }
}

}  // namespace
