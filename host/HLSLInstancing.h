// The instancing contract of the host's HLSL shader channel (Obn_DX8_HLSLShaderChannel): the
// parameter indices that name the effect's instance arrays, and how many instances one
// DrawInstances call draws. The plug-in's draw pass, the host's channel and effect, and the GL
// device's shader (whose GLSL array sizes are made from kBatchSize) all use these names.
#pragma once

namespace hlsl_instancing {

// Largest number of instances one DrawInstances call draws: the length of the effect's arrays.
constexpr int kBatchSize = 40;
// GetShaderParameter's index of the effect's array of instance matrices.
constexpr int kMatrixParameter = 30;
// GetShaderParameter's index of the effect's array of instance alphas.
constexpr int kAlphaParameter = 29;

}  // namespace hlsl_instancing
