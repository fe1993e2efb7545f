// The Wavefront OBJ reader.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>

#include "InputFile.h"
#include "MeshFileReaders.h"
#include "MeshFiles.h"

namespace scene {

using mesh_files::AddNormals;
using mesh_files::Fail;
using mesh_files::GroupByMaterial;

namespace {

// One "v/vt/vn" reference of an OBJ face; indices are 1-based, negative ones count back.
bool ParseFaceVertex(const std::string& token, int counts[3], int out[3]) {
    out[0] = out[1] = out[2] = -1;
    size_t start = 0;
    for (int part = 0; part < 3 && start <= token.size(); ++part) {
        const size_t slash = token.find('/', start);
        const std::string field = token.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!field.empty()) {
            char* end = nullptr;
            const long value = std::strtol(field.c_str(), &end, 10);
            if (*end != '\0' || value == 0) return false;
            const long index = value > 0 ? value - 1 : counts[part] + value;
            if (index < 0 || index >= counts[part]) return false;
            out[part] = static_cast<int>(index);
        } else if (part == 0) {
            return false;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// UTF-16 text starts with its byte order mark, or holds a zero byte beside nearly every character.
bool LooksLikeUtf16(const std::string& text) {
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
        return true;
    return text.find('\0') < 512;
}

// The rest of a statement's line after its keyword, without the blanks around it: a file name
// may hold spaces.
std::string RestOfLine(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    const size_t first = rest.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return rest.substr(first, rest.find_last_not_of(" \t\r") - first + 1);
}

// A material library (.mtl): newmtl, Kd (the colour as shown), d or Tr (opacity), map_Kd (the
// colour texture; options before its file name are skipped). A texture with any texel less than
// opaque is a cut-out, as leaves and grass are drawn.
bool ReadMaterialLibrary(const std::string& folder, const std::string& file, std::map<std::string, MeshMaterial>* out,
                         std::string* problem) {
    const std::string path = mesh_files::PathBelow(folder, file, problem);
    std::string text;
    if (path.empty() || !ReadRegularFile(path, {uint64_t{64} << 20, true}, &text, problem)) return false;
    const std::string libraryFolder = std::filesystem::path(path).parent_path().string();
    std::istringstream lines(text);
    std::string line;
    MeshMaterial* current = nullptr;
    int lineNumber = 0;
    auto bad = [&](const std::string& what) {
        *problem = file + ":" + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++lineNumber;
        std::istringstream in(line);
        std::string keyword;
        if (!(in >> keyword) || keyword[0] == '#') continue;
        if (keyword == "newmtl") {
            current = &(*out)[RestOfLine(in)];
            *current = MeshMaterial{};
            continue;
        }
        if (!current) continue;
        if (keyword == "Kd") {
            float rgb[3];
            if (!(in >> rgb[0] >> rgb[1] >> rgb[2])) return bad("expected three numbers after 'Kd'");
            for (int c = 0; c < 3; ++c) current->colour[c] = mesh_files::LinearColour(rgb[c]);
        } else if (keyword == "d" || keyword == "Tr") {
            float value;
            if (!(in >> value) || !std::isfinite(value)) return bad("expected a number after '" + keyword + "'");
            current->colour[3] = std::clamp(keyword == "d" ? value : 1.0f - value, 0.0f, 1.0f);
            if (current->colour[3] < 1.0f) current->alpha = MaterialAlpha::Blend;
        } else if (keyword == "map_Kd") {
            std::string rest = RestOfLine(in), texture;
            // Options ("-o 0 0", "-bm 1") come first; the file name is what follows the last one.
            std::istringstream words(rest);
            std::vector<std::string> tokens;
            for (std::string w; words >> w;) tokens.push_back(w);
            texture = tokens.empty() ? std::string() : tokens.back();
            if (!tokens.empty() && tokens.front()[0] != '-') texture = rest;
            std::string why;
            if (!mesh_files::ReadTextureFile(libraryFolder, texture, &current->texture, &why))
                return bad("map_Kd '" + texture + "': " + why);
            for (size_t p = 3; p < current->texture.rgba.size(); p += 4) {
                if (current->texture.rgba[p] < 255 && current->alpha == MaterialAlpha::Opaque) {
                    current->alpha = MaterialAlpha::Mask;
                    break;
                }
            }
        }
    }
    return true;
}

}  // namespace

bool ParseObj(const std::string& input, const std::string& name, MeshData* mesh, std::string* error) {
    return mesh_files::ParseObjIn(input, name, "", mesh, error);
}

namespace mesh_files {

bool ParseObjIn(const std::string& input, const std::string& name, const std::string& folder, MeshData* mesh,
                std::string* error) {
    if (LooksLikeUtf16(input)) return Fail(error, name + ": UTF-16 text is not read; save the file as UTF-8");
    // A UTF-8 byte order mark is not part of the first statement.
    const std::string text = input.rfind("\xEF\xBB\xBF", 0) == 0 ? input.substr(3) : input;
    std::vector<D3DXVECTOR3> positions, normals;
    std::vector<D3DXVECTOR2> uvs;
    MeshData result;
    bool anyNormals = true, anyUvs = true;
    std::map<std::tuple<int, int, int>, uint32_t> vertexOf;
    // Materials by name from the libraries read so far; those used, in the order of first use.
    std::map<std::string, MeshMaterial> library;
    std::vector<MeshMaterial> used;
    std::map<std::string, uint32_t> usedIndex;
    std::vector<uint32_t> triangleMaterial;
    uint32_t currentMaterial = UINT32_MAX;  // none named yet: a plain white one when others are
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    auto bad = [&](const std::string& what) {
        return Fail(error, name + ":" + std::to_string(lineNumber) + ": " + what);
    };
    while (std::getline(lines, line)) {
        ++lineNumber;
        std::istringstream in(line);
        std::string keyword;
        if (!(in >> keyword) || keyword[0] == '#') continue;
        if (keyword == "v" || keyword == "vn") {
            float x, y, z;
            if (!(in >> x >> y >> z) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
                return bad("expected three numbers after '" + keyword + "'");
            (keyword == "v" ? positions : normals).push_back(D3DXVECTOR3(x, y, -z));
        } else if (keyword == "vt") {
            float u, v;
            if (!(in >> u >> v) || !std::isfinite(u) || !std::isfinite(v))
                return bad("expected two numbers after 'vt'");
            uvs.push_back(D3DXVECTOR2(u, 1.0f - v));
        } else if (keyword == "f") {
            std::vector<uint32_t> face;
            std::string token;
            int counts[3] = {static_cast<int>(positions.size()), static_cast<int>(uvs.size()),
                             static_cast<int>(normals.size())};
            while (in >> token) {
                int ref[3];
                if (!ParseFaceVertex(token, counts, ref)) return bad("face vertex '" + token + "' names no vertex");
                anyUvs = anyUvs && ref[1] >= 0;
                anyNormals = anyNormals && ref[2] >= 0;
                auto key = std::make_tuple(ref[0], ref[1], ref[2]);
                auto it = vertexOf.find(key);
                if (it == vertexOf.end()) {
                    it = vertexOf.emplace(key, static_cast<uint32_t>(result.positions.size())).first;
                    result.positions.push_back(positions[ref[0]]);
                    result.uvs.push_back(ref[1] >= 0 ? uvs[ref[1]] : D3DXVECTOR2(0, 0));
                    result.normals.push_back(ref[2] >= 0 ? normals[ref[2]] : D3DXVECTOR3(0, 1, 0));
                }
                face.push_back(it->second);
            }
            if (face.size() < 3) return bad("a face needs at least three vertices");
            // A fan over the polygon; the mirrored z turns the winding, so each triangle flips.
            for (size_t i = 1; i + 1 < face.size(); ++i) {
                result.indices.insert(result.indices.end(), {face[0], face[i + 1], face[i]});
                triangleMaterial.push_back(currentMaterial);
            }
        } else if (keyword == "mtllib" && !folder.empty()) {
            std::string why;
            const std::string file = RestOfLine(in);
            if (!ReadMaterialLibrary(folder, file, &library, &why)) return bad("mtllib '" + file + "': " + why);
        } else if (keyword == "usemtl" && !folder.empty()) {
            const std::string material = RestOfLine(in);
            auto known = library.find(material);
            if (known == library.end()) return bad("usemtl '" + material + "': no material of that name");
            auto [slot, added] = usedIndex.emplace(material, static_cast<uint32_t>(used.size()));
            if (added) used.push_back(known->second);
            currentMaterial = slot->second;
        }
        // Other statements (o, g, s, l, p) carry nothing this host uses.
    }
    lineNumber = 0;
    if (result.TriangleCount() == 0) return Fail(error, name + ": holds no triangles");
    if (!anyUvs) result.uvs.clear();
    if (!anyNormals) AddNormals(result);
    if (!used.empty()) {
        // Faces before the first usemtl take a plain white material.
        for (uint32_t& m : triangleMaterial) {
            if (m == UINT32_MAX) m = static_cast<uint32_t>(used.size());
        }
        if (std::find(triangleMaterial.begin(), triangleMaterial.end(), used.size()) != triangleMaterial.end())
            used.push_back(MeshMaterial{});
        GroupByMaterial(triangleMaterial, used, result);
    }
    *mesh = std::move(result);
    return true;
}

}  // namespace mesh_files

}  // namespace scene
