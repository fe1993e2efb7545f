#include "MeshLevels.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace scene {

namespace {

// One vertex with every attribute it has, as one record: vertices equal in all of them are one
// vertex to the simplifier, so that edges between them can collapse.
struct Vertex {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
    D3DXVECTOR2 uv;
};

std::vector<Vertex> Interleaved(const MeshData& mesh) {
    std::vector<Vertex> vertices(mesh.positions.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        // Zeroed first: the records are compared byte by byte, padding included.
        std::memset(&vertices[i], 0, sizeof(Vertex));
        vertices[i].position = mesh.positions[i];
        if (!mesh.normals.empty()) vertices[i].normal = mesh.normals[i];
        if (!mesh.uvs.empty()) vertices[i].uv = mesh.uvs[i];
    }
    return vertices;
}

// Keeps the vertices in the order of `remap` (old index to new, ~0u for dropped).
template <class T>
std::vector<T> Remapped(const std::vector<T>& values, const std::vector<unsigned int>& remap, size_t count) {
    if (values.empty()) return {};
    std::vector<T> out(count);
    meshopt_remapVertexBuffer(out.data(), values.data(), values.size(), sizeof(T), remap.data());
    return out;
}

// The mesh with vertices of equal attributes made one.
MeshData Welded(const MeshData& mesh) {
    const std::vector<Vertex> vertices = Interleaved(mesh);
    std::vector<unsigned int> remap(vertices.size());
    const size_t unique = meshopt_generateVertexRemap(remap.data(), mesh.indices.data(), mesh.indices.size(),
                                                      vertices.data(), vertices.size(), sizeof(Vertex));
    MeshData welded;
    welded.positions = Remapped(mesh.positions, remap, unique);
    welded.normals = Remapped(mesh.normals, remap, unique);
    welded.uvs = Remapped(mesh.uvs, remap, unique);
    welded.indices.resize(mesh.indices.size());
    meshopt_remapIndexBuffer(welded.indices.data(), mesh.indices.data(), mesh.indices.size(), remap.data());
    return welded;
}

// The runs of triangles that keep their own material, or one run of all the triangles.
std::vector<MeshPart> RunsOf(const MeshData& mesh) {
    if (!mesh.parts.empty()) return mesh.parts;
    return {MeshPart{0, static_cast<uint32_t>(mesh.indices.size()), 0}};
}

}  // namespace

MeshData OptimizeForDrawing(MeshData mesh) {
    if (mesh.indices.empty() || mesh.positions.empty()) return mesh;
    // Each material's run is reordered within itself: the runs must keep their places.
    for (const MeshPart& run : RunsOf(mesh)) {
        unsigned int* first = mesh.indices.data() + run.firstIndex;
        meshopt_optimizeVertexCache(first, first, run.indexCount, mesh.positions.size());
    }
    std::vector<unsigned int> remap(mesh.positions.size());
    const size_t used =
        meshopt_optimizeVertexFetchRemap(remap.data(), mesh.indices.data(), mesh.indices.size(), mesh.positions.size());
    meshopt_remapIndexBuffer(mesh.indices.data(), mesh.indices.data(), mesh.indices.size(), remap.data());
    mesh.positions = Remapped(mesh.positions, remap, used);
    mesh.normals = Remapped(mesh.normals, remap, used);
    mesh.uvs = Remapped(mesh.uvs, remap, used);
    return mesh;
}

namespace {
// The indices a level of the ratio keeps, whole triangles; 0 for no ratio.
size_t TargetIndexCount(size_t indexCount, float ratio) {
    if (!(ratio > 0.0f)) return 0;
    const size_t triangles = indexCount / 3;
    const auto kept = static_cast<size_t>(std::lround(static_cast<double>(ratio) * static_cast<double>(triangles)));
    return std::min(triangles, kept) * 3;
}

// The simplified indices of one run of the welded mesh's triangles, and the deviation reached.
std::vector<unsigned int> SimplifiedRun(const MeshData& welded, const MeshPart& run, const LevelRequest& request,
                                        float* reached) {
    const unsigned int* source = welded.indices.data() + run.firstIndex;
    const size_t indexCount = run.indexCount;
    const size_t target = TargetIndexCount(indexCount, request.ratio);
    // Without an error limit the ratio alone decides: an error of the whole extent never stops it.
    const float targetError = request.error > 0.0f ? request.error : 1.0f;
    std::vector<unsigned int> indices(indexCount);
    const float* positions = &welded.positions.data()->x;
    *reached = 0.0f;
    size_t kept = 0;
    // A closed mesh can collapse to nothing at a small target; the target then grows until the
    // level keeps a triangle, so that a level never vanishes where its source draws.
    for (size_t wanted = target;; wanted = std::min(indexCount, std::max<size_t>(wanted * 2, 3))) {
        kept = meshopt_simplify(indices.data(), source, indexCount, positions, welded.positions.size(),
                                sizeof(D3DXVECTOR3), wanted, targetError, 0, reached);
        if (kept > 0 || wanted >= indexCount || target == 0) break;
    }
    // Edges where normals or texture coordinates part (all of a flat-shaded mesh's) do not
    // collapse; when they keep the ratio out of reach and the error allows more, the vertices
    // are merged by place instead, each place keeping one of its vertices whole.
    const bool stuck = target > 0 ? kept > target + target / 4 + 3 : kept == indexCount;
    if (stuck && *reached < targetError) {
        std::vector<unsigned int> merged(indexCount);
        float mergedError = 0.0f;
        size_t mergedKept = 0;
        // The merge goes by grid cells: a small target can merge everything away, so the target
        // grows until some triangles stay.
        for (size_t wanted = std::max<size_t>(target, 3); mergedKept == 0 && wanted < kept; wanted *= 2) {
            mergedKept = meshopt_simplifySloppy(merged.data(), source, indexCount, positions, welded.positions.size(),
                                                sizeof(D3DXVECTOR3), wanted, targetError, &mergedError);
        }
        if (mergedKept > 0 && mergedKept < kept) {
            indices.swap(merged);
            kept = mergedKept;
            *reached = mergedError;
        }
    }
    indices.resize(kept);
    return indices;
}
}  // namespace

MadeLevel MakeLevel(const MeshData& mesh, const LevelRequest& request) {
    MadeLevel level;
    if (mesh.indices.empty() || mesh.positions.empty()) {
        level.mesh = mesh;
        return level;
    }
    MeshData welded = Welded(mesh);
    welded.materials = mesh.materials;
    // Each material's run is simplified on its own, so that every kept triangle keeps its material.
    std::vector<unsigned int> indices;
    std::vector<MeshPart> parts;
    for (const MeshPart& run : RunsOf(mesh)) {
        float reached = 0.0f;
        const std::vector<unsigned int> kept = SimplifiedRun(welded, run, request, &reached);
        level.error = std::max(level.error, reached);
        if (kept.empty()) continue;
        parts.push_back({static_cast<uint32_t>(indices.size()), static_cast<uint32_t>(kept.size()), run.material});
        indices.insert(indices.end(), kept.begin(), kept.end());
    }
    welded.indices = std::move(indices);
    if (!mesh.parts.empty()) welded.parts = std::move(parts);
    if (welded.indices.empty()) welded.materials.clear();
    level.mesh = OptimizeForDrawing(std::move(welded));
    return level;
}

}  // namespace scene
