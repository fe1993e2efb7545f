/*
 * Builds the single GLSL program that stands in for Direct3D's fixed-function pipeline. The vertex
 * shader picks a world matrix from per-instance attributes for plain draws or from uniform arrays
 * for instanced ones, and passes material and texture factor on unchanged. The fragment shader
 * then does lighting, one texture stage and the alpha test. Both sources get the same version line
 * and batch size before compiling. The attribute locations and uniform names are a contract with
 * the device's drawing and state code, so a change on one side must be made on the other.
 */
#include "GLShaders.h"

#include "HLSLInstancing.h"

namespace gl_device {
namespace {

// Sources follow the version line that VersionedSource puts first; the vertex shader's instance
// arrays take their length from the shader channel's contract.
const char* kVertexShader = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aColour;
layout(location = 3) in vec2 aUv;
// What a plain draw may change from one copy to the next, one set per instance: a run of plain
// draws of one mesh in one state is drawn as one instanced draw.
layout(location = 4) in mat4 aWorld;
layout(location = 8) in vec4 aMaterialDiffuse;
layout(location = 9) in vec4 aMaterialAmbient;
layout(location = 10) in vec4 aMaterialEmissive;
layout(location = 11) in vec4 aTextureFactor;
// Matrices arrive as Direct3D stores them (row vectors); read column-major they are transposed,
// so M * v here is v * M there.
uniform mat4 uViewProjection;  // the view matrix, then the projection, as one
uniform bool uInstanced;
uniform mat4 uInstanceWorld[INSTANCE_BATCH_SIZE];
uniform float uInstanceAlpha[INSTANCE_BATCH_SIZE];
uniform bool uHasColour;
out vec3 vNormal;
out vec4 vColour;
out vec2 vUv;
out float vInstanceAlpha;
flat out vec4 vMaterialDiffuse;
flat out vec4 vMaterialAmbient;
flat out vec4 vMaterialEmissive;
flat out vec4 vTextureFactor;
void main() {
    // A branch on the uniform, not a select: a select indexes the instance arrays for every
    // vertex of a plain draw too, which a software rasterizer pays for with a gather per vertex.
    mat4 world;
    float instanceAlpha;
    if (uInstanced) {
        world = uInstanceWorld[gl_InstanceID];
        instanceAlpha = uInstanceAlpha[gl_InstanceID];
    } else {
        world = aWorld;
        instanceAlpha = 1.0;
    }
    vec4 p = uViewProjection * (world * vec4(aPosition, 1.0));
    // Direct3D's depth runs 0..w, OpenGL's clip space -w..w.
    gl_Position = vec4(p.x, p.y, 2.0 * p.z - p.w, p.w);
    vNormal = mat3(world) * aNormal;
    vColour = uHasColour ? aColour.bgra : vec4(1.0);
    vUv = aUv;
    vInstanceAlpha = instanceAlpha;
    vMaterialDiffuse = aMaterialDiffuse;
    vMaterialAmbient = aMaterialAmbient;
    vMaterialEmissive = aMaterialEmissive;
    vTextureFactor = aTextureFactor;
}
)";

// Works in the order light, texture stage, alpha test. With lighting on, the material replaces the
// vertex colour and the sun is evaluated per fragment; a mesh without normals keeps only its
// emissive and ambient light. The sun direction points from the sun towards the scene, hence the
// minus sign. Passes compares on a 0 to 255 scale: with function 5 (greater) and reference 128, an
// alpha of 0.5 becomes 127.5 and is discarded. Function values outside 1 to 7 let every fragment
// through.
const char* kFragmentShader = R"(
in vec3 vNormal;
in vec4 vColour;
in vec2 vUv;
in float vInstanceAlpha;
flat in vec4 vMaterialDiffuse;
flat in vec4 vMaterialAmbient;
flat in vec4 vMaterialEmissive;
flat in vec4 vTextureFactor;
out vec4 fragColour;
uniform bool uLighting;
uniform bool uHasNormal;
uniform vec4 uAmbient;
uniform vec3 uSunDirection;
uniform vec3 uSunColour;
uniform bool uTextureOn;
uniform sampler2D uTexture;
uniform int uColourOp, uColourArg1, uColourArg2, uAlphaOp, uAlphaArg1, uAlphaArg2;
uniform bool uAlphaTest;
uniform int uAlphaFunc;
uniform float uAlphaRef;
uniform bool uInstanced;

vec4 diffuse;
vec4 texel;

vec4 Argument(int selector) {
    if (selector == 2) return texel;           // D3DTA_TEXTURE
    if (selector == 3) return vTextureFactor;  // D3DTA_TFACTOR
    return diffuse;                            // D3DTA_DIFFUSE, D3DTA_CURRENT
}
vec4 Operate(int op, vec4 a, vec4 b) {
    if (op == 2) return a;  // D3DTOP_SELECTARG1
    if (op == 3) return b;  // D3DTOP_SELECTARG2
    return a * b;           // D3DTOP_MODULATE and the rest
}
bool Passes(float alpha) {
    float a = alpha * 255.0;
    if (uAlphaFunc == 1) return false;
    if (uAlphaFunc == 2) return a < uAlphaRef;
    if (uAlphaFunc == 3) return a == uAlphaRef;
    if (uAlphaFunc == 4) return a <= uAlphaRef;
    if (uAlphaFunc == 5) return a > uAlphaRef;
    if (uAlphaFunc == 6) return a != uAlphaRef;
    if (uAlphaFunc == 7) return a >= uAlphaRef;
    return true;
}
void main() {
    if (uLighting) {
        vec3 lit = vMaterialEmissive.rgb + uAmbient.rgb * vMaterialAmbient.rgb;
        if (uHasNormal) {
            float sun = max(dot(normalize(vNormal), -uSunDirection), 0.0);
            lit += vMaterialDiffuse.rgb * uSunColour * sun;
        }
        diffuse = vec4(clamp(lit, 0.0, 1.0), vMaterialDiffuse.a);
    } else {
        diffuse = vColour;
    }
    texel = uTextureOn ? texture(uTexture, vUv) : vec4(1.0);
    vec4 colour;
    if (uColourOp == 1) {  // D3DTOP_DISABLE ends the stage cascade: the diffuse colour as it is
        colour = diffuse;
    } else {
        colour.rgb = Operate(uColourOp, Argument(uColourArg1), Argument(uColourArg2)).rgb;
        colour.a = uAlphaOp == 1 ? diffuse.a : Operate(uAlphaOp, Argument(uAlphaArg1), Argument(uAlphaArg2)).a;
    }
    // Instances are drawn as an effect draws them: their alpha is the texel's times the
    // instance's own, whatever the fixed-function alpha (texture factor, material) holds.
    if (uInstanced) colour.a = (uTextureOn ? texel.a : 1.0) * vInstanceAlpha;
    if (uAlphaTest && !Passes(colour.a)) discard;
    fragColour = colour;
}
)";

// GLSL 3.30 with the contract's numbers as macros (the version line must come first).
std::string VersionedSource(const char* body) {
    // The body's raw string opens with a newline, which ends the #define line. Without it the
    // first declaration would be swallowed into the macro.
    return "#version 330 core\n#define INSTANCE_BATCH_SIZE " + std::to_string(hlsl_instancing::kBatchSize) + body;
}

// Returns a shader that the caller must delete, or 0 with nothing left to clean up. Needs a
// current GL context.
GLuint CompileShader(GLenum kind, const char* body, std::string* error) {
    // Kept in a named local so that the pointer taken from it stays valid through glShaderSource,
    // which copies the text.
    const std::string text = VersionedSource(body);
    const char* source = text.c_str();
    GLuint shader = glCreateShader(kind);
    // The null length array tells GL that the source ends at its terminating zero.
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        // One byte less than the zero-filled buffer, so the text always ends in a zero; a longer
        // log is cut short.
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        // The error string is optional: a null pointer still gives the 0 result, without the
        // reason.
        if (error) *error = std::string("shader does not compile: ") + log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

// Compiles both stages, then links them, and releases whatever exists at the step that fails. On
// success the caller owns the program; the shaders are already marked for deletion.
GLuint MakeFixedFunctionProgram(std::string* error) {
    GLuint vs = CompileShader(GL_VERTEX_SHADER, kVertexShader, error);
    if (!vs) return 0;
    GLuint fs = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader, error);
    if (!fs) {
        // The vertex shader has compiled by now and no program owns it, so it would leak.
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // GL defers the deletion while a shader is attached, so both go away with the program and
    // neither exit below has to delete them.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    // Linking can fail even though both stages compiled, for example when an output of one does
    // not match the input of the other.
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        if (error) *error = "shader program does not link";
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace gl_device
