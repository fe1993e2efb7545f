#include "GltfFrame.h"

#include <cmath>

namespace gltf {
namespace {

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

bool Normalize(double v[3]) {
    const double length = std::sqrt(Dot(v, v));
    if (!(length > 1e-30)) return false;
    for (int i = 0; i < 3; ++i) v[i] /= length;
    return true;
}

// Rows of unit length that point nowhere near perpendicular enough count as a shear; float
// matrices built from a rotation and a scale stay far inside this.
constexpr double kPerpendicularTolerance = 1e-4;

// The orthogonal matrix nearest to q (rows), by the polar iteration Q := (Q + Q^-T) / 2.
void NearestRotation(double q[3][3]) {
    for (int iteration = 0; iteration < 40; ++iteration) {
        double cof[3][3];  // cofactors: Q^-T = cof / det
        for (int r = 0; r < 3; ++r) Cross(q[(r + 1) % 3], q[(r + 2) % 3], cof[r]);
        const double det = Dot(q[0], cof[0]);
        if (!(std::fabs(det) > 1e-30)) return;
        double change = 0.0;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const double next = 0.5 * (q[r][c] + cof[r][c] / det);
                change += std::fabs(next - q[r][c]);
                q[r][c] = next;
            }
        }
        if (change < 1e-15) return;
    }
}

// Completes the rows marked present into an orthonormal, right-handed set (Gram-Schmidt in
// row order, missing rows from cross products or any perpendicular).
void CompleteRotation(double q[3][3], bool present[3]) {
    int kept[3], count = 0;
    for (int r = 0; r < 3; ++r) {
        if (!present[r]) continue;
        for (int k = 0; k < count; ++k) {
            const double d = Dot(q[r], q[kept[k]]);
            for (int c = 0; c < 3; ++c) q[r][c] -= d * q[kept[k]][c];
        }
        present[r] = Normalize(q[r]);
        if (present[r]) kept[count++] = r;
    }
    if (count == 0) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) q[r][c] = r == c ? 1.0 : 0.0;
        return;
    }
    if (count == 1) {
        // Any perpendicular: the axis least aligned with the row, crossed with it.
        const double* a = q[kept[0]];
        double axis[3] = {0, 0, 0};
        const int least = std::fabs(a[0]) < std::fabs(a[1]) ? (std::fabs(a[0]) < std::fabs(a[2]) ? 0 : 2)
                                                            : (std::fabs(a[1]) < std::fabs(a[2]) ? 1 : 2);
        axis[least] = 1.0;
        const int next = (kept[0] + 1) % 3;
        Cross(a, axis, q[next]);
        Normalize(q[next]);
        present[next] = true;
    }
    // Two rows known: the third is their cross product in the cyclic order, which keeps the
    // determinant positive.
    for (int r = 0; r < 3; ++r) {
        if (!present[r]) Cross(q[(r + 1) % 3], q[(r + 2) % 3], q[r]);
    }
}

// Unit quaternion (x, y, z, w) of the rotation whose column-vector matrix has columns q[0..2].
void QuaternionOfColumns(const double q[3][3], float out[4]) {
    // m[r][c] of the column-vector matrix is q[c][r].
    auto m = [&](int r, int c) { return q[c][r]; };
    double x, y, z, w;
    const double trace = m(0, 0) + m(1, 1) + m(2, 2);
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        w = 0.25 * s, x = (m(2, 1) - m(1, 2)) / s, y = (m(0, 2) - m(2, 0)) / s, z = (m(1, 0) - m(0, 1)) / s;
    } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + m(0, 0) - m(1, 1) - m(2, 2));
        w = (m(2, 1) - m(1, 2)) / s, x = 0.25 * s, y = (m(0, 1) + m(1, 0)) / s, z = (m(0, 2) + m(2, 0)) / s;
    } else if (m(1, 1) > m(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + m(1, 1) - m(0, 0) - m(2, 2));
        w = (m(0, 2) - m(2, 0)) / s, x = (m(0, 1) + m(1, 0)) / s, y = 0.25 * s, z = (m(1, 2) + m(2, 1)) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + m(2, 2) - m(0, 0) - m(1, 1));
        w = (m(1, 0) - m(0, 1)) / s, x = (m(0, 2) + m(2, 0)) / s, y = (m(1, 2) + m(2, 1)) / s, z = 0.25 * s;
    }
    const double length = std::sqrt(x * x + y * y + z * z + w * w);
    const double sign = w < 0.0 ? -1.0 : 1.0;  // one of the two equal quaternions, always the same
    out[0] = static_cast<float>(sign * x / length);
    out[1] = static_cast<float>(sign * y / length);
    out[2] = static_cast<float>(sign * z / length);
    out[3] = static_cast<float>(sign * w / length);
}

}  // namespace

D3DXMATRIX ToGltfFrame(const D3DXMATRIX& host) {
    D3DXMATRIX out = host;
    for (int i = 0; i < 4; ++i) {
        if (i == 2) continue;
        out.m[i][2] = -out.m[i][2];
        out.m[2][i] = -out.m[2][i];
    }
    return out;
}

TransformFault DecomposeTrs(const D3DXMATRIX& matrix, Trs* out) {
    TransformFault fault = TransformFault::None;
    auto note = [&](TransformFault found) {
        if (fault == TransformFault::None) fault = found;
    };
    double a[4][4];
    double sum = 0.0;  // NaN or infinite when any entry is
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) sum += (a[r][c] = static_cast<double>(matrix.m[r][c])) * 0.0;
    }
    if (!std::isfinite(sum)) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                if (!std::isfinite(a[r][c])) a[r][c] = r == c ? 1.0 : 0.0;
            }
        }
        note(TransformFault::NonFinite);
    }
    if (a[0][3] != 0.0 || a[1][3] != 0.0 || a[2][3] != 0.0 || a[3][3] != 1.0) note(TransformFault::Projective);
    for (int c = 0; c < 3; ++c) out->translation[c] = static_cast<float>(a[3][c]);

    double q[3][3], scale[3];
    bool present[3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) q[r][c] = a[r][c];
        scale[r] = std::sqrt(Dot(q[r], q[r]));
        present[r] = scale[r] > 1e-30;
        if (present[r]) {
            const double inverse = 1.0 / scale[r];
            for (double& v : q[r]) v *= inverse;
        }
    }
    const bool full = present[0] && present[1] && present[2];
    double cross[3];
    Cross(q[1], q[2], cross);
    if (full && Dot(q[0], cross) < 0.0) {
        note(TransformFault::Mirror);
        scale[0] = -scale[0];
        for (double& v : q[0]) v = -v;
    }
    bool perpendicular = true;
    for (int r = 0; r < 3; ++r) {
        for (int s = r + 1; s < 3; ++s) {
            if (present[r] && present[s] && std::fabs(Dot(q[r], q[s])) > kPerpendicularTolerance) perpendicular = false;
        }
    }
    if (!perpendicular) note(TransformFault::Shear);
    // Unit, perpendicular rows are a rotation already (the quaternion takes up their rounding);
    // anything else is made one.
    if (!perpendicular && full) NearestRotation(q);
    if (!perpendicular || !full) CompleteRotation(q, present);
    QuaternionOfColumns(q, out->rotation);
    for (int r = 0; r < 3; ++r) out->scale[r] = static_cast<float>(scale[r]);
    return fault;
}

D3DXMATRIX ComposeTrs(const Trs& trs) {
    const double x = static_cast<double>(trs.rotation[0]), y = static_cast<double>(trs.rotation[1]),
                 z = static_cast<double>(trs.rotation[2]), w = static_cast<double>(trs.rotation[3]);
    // Rows of the rotation for row vectors: the columns of the usual column-vector matrix.
    const double rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                               {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                               {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
    D3DXMATRIX m;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m.m[r][c] = static_cast<float>(static_cast<double>(trs.scale[r]) * rows[r][c]);
        m.m[r][3] = 0.0f;
        m.m[3][r] = trs.translation[r];
    }
    m.m[3][3] = 1.0f;
    return m;
}

const char* FaultName(TransformFault fault) {
    switch (fault) {
        case TransformFault::None:
            return "none";
        case TransformFault::NonFinite:
            return "non-finite";
        case TransformFault::Projective:
            return "projective";
        case TransformFault::Mirror:
            return "mirrored";
        case TransformFault::Shear:
            return "sheared";
    }
    return "?";
}

}  // namespace gltf
