// YUV renderer over OpenGL ES 2.0.
#include "videokit_media/gl_renderer.h"

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char k_vertex_text[] =
    "attribute vec4 vPosition;\n"
    "attribute vec2 a_texCoord;\n"
    "varying vec2 tc;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    tc = a_texCoord;\n"
    "}\n";

// Each plane is cropped with its own factor: the vertex arrays hide the luma
// padding, and the chroma planes scale the coordinate by their own crop over
// the luma one, so chroma strides need not be half the luma stride.
const char k_fragment_text[] =
    "varying lowp vec2 tc;\n"
    "uniform sampler2D SamplerY;\n"
    "uniform sampler2D SamplerU;\n"
    "uniform sampler2D SamplerV;\n"
    "uniform mediump float CropU;\n"
    "uniform mediump float CropV;\n"
    "void main(void) {\n"
    "    mediump vec3 yuv;\n"
    "    lowp vec3 rgb;\n"
    "    yuv.x = texture2D(SamplerY, tc).r;\n"
    "    yuv.y = texture2D(SamplerU, vec2(tc.x * CropU, tc.y)).r - 0.5;\n"
    "    yuv.z = texture2D(SamplerV, vec2(tc.x * CropV, tc.y)).r - 0.5;\n"
    "    rgb = mat3(1, 1, 1, 0, -0.39465, 2.03211, 1.13983, -0.58060, 0) * yuv;\n"
    "    gl_FragColor = vec4(rgb, 1);\n"
    "}\n";

// One state for the whole process: every entry point below reads and writes it without a lock, so
// calls must not overlap and share one GL context.
struct renderer_state {
    int width = 0, height = 0;
    int y_stride = 0, u_stride = 0, v_stride = 0;
    // Private copies of the last planes, each rows times stride bytes from malloc.
    unsigned char* y_plane = nullptr;
    unsigned char* u_plane = nullptr;
    unsigned char* v_plane = nullptr;
    GLuint program = 0;
    GLuint y_texture = 0, u_texture = 0, v_texture = 0;
    // Recorded at each link; chooses which vertex array feeds attribute 0 when drawing.
    bool position_not_at_0 = false;
};

renderer_state g;

// Non-positive rows or stride give 0, which makes copy_plane skip the plane.
size_t plane_size(int rows, int stride) {
    return rows > 0 && stride > 0 ? static_cast<size_t>(rows) * static_cast<size_t>(stride) : 0;
}

void free_planes() {
    std::free(g.y_plane);
    std::free(g.u_plane);
    std::free(g.v_plane);
    g.y_plane = g.u_plane = g.v_plane = nullptr;
}

void copy_plane(unsigned char*& cache, const void* from, size_t n) {
    if (n == 0) return;
    // Allocates only when empty: zr_gl_set_yuv_planes frees the caches whenever the size or a
    // stride changes, so an existing cache already has n bytes. If malloc fails the cache stays
    // null and zr_gl_render refuses to draw.
    if (!cache) cache = static_cast<unsigned char*>(std::malloc(n));
    if (cache && from) std::memcpy(cache, from, n);
}

// Desktop GL contexts need a version line to take the ES shading language.
bool context_is_es() {
    const auto* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // ES contexts report a version string starting with OpenGL ES; other contexts get the version
    // line added in zr_gl_compile_shader.
    return v && std::strncmp(v, "OpenGL ES", 9) == 0;
}

void check(const char* name) { zr_gl_check_error(name); }

}  // namespace

extern "C" {

void zr_gl_check_error(const char* name) {
    // GL can hold several error flags at once, so the loop drains and prints them all.
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
        std::printf("error::after %s() glError (0x%x)\n", name, e);
}

unsigned int zr_gl_compile_shader(const char* text, unsigned int type) {
    GLuint shader = glCreateShader(type);
    if (!shader) return 0;
    std::string source = text ? text : "";
    if (!context_is_es()) source = "#version 100\n" + source;
    const char* src = source.c_str();
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
        std::string log;
        if (len > 0) {
            log.resize(static_cast<size_t>(len));
            glGetShaderInfoLog(shader, len, nullptr, log.data());
            // Trims at the first NUL so the terminator counted in the log length is not printed.
            log.resize(std::strlen(log.c_str()));
        }
        std::printf("error::Could not compile shader %d:\n%s\n", static_cast<int>(type), log.c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Compiles both stages and links them; returns 0 when the program cannot be created or linked,
// with the log printed.
unsigned int zr_gl_create_program(const char* vertex_text, const char* fragment_text) {
    const GLuint vs = zr_gl_compile_shader(vertex_text, GL_VERTEX_SHADER);
    const GLuint fs = zr_gl_compile_shader(fragment_text, GL_FRAGMENT_SHADER);
    GLuint program = glCreateProgram();
    if (!program) return 0;
    glAttachShader(program, vs);
    check("glAttachShader");
    glAttachShader(program, fs);
    check("glAttachShader");
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint len = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &len);
        std::string log;
        if (len > 0) {
            log.resize(static_cast<size_t>(len));
            glGetProgramInfoLog(program, len, nullptr, log.data());
            log.resize(std::strlen(log.c_str()));
        }
        std::printf("error::Could not link program:\n%s\n", log.c_str());
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Relinks on every draw; a glBindAttribLocation takes effect at the next link, so the bindings
// made in zr_gl_draw_frame apply from the second frame on. After linking it records whether
// vPosition ended up away from location 0.
void zr_gl_link_program(unsigned int program) {
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(program);
        // The deleted name is never drawn with again.
        if (g.program == program) g.program = 0;
        program = 0;
    }
    g.position_not_at_0 = glGetAttribLocation(program, "vPosition") != 0;
    check("glGetAttribLocation");
}

// The texture is stride texels wide, padding included, and the draw crops it. ES 2.0 allows
// textures whose sides are not powers of two only with CLAMP_TO_EDGE and no mipmaps, hence linear
// filtering and clamped wrapping.
void zr_gl_upload_texture(unsigned int texture, const void* data, int width, int height) {
    check("glGenTextures");
    glBindTexture(GL_TEXTURE_2D, texture);
    check("glBindTexture");
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, width, height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, data);
    check("glTexImage2D");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    check("glTexParameteri");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    check("glTexParameteri");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    check("glTexParameteri");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    check("glTexParameteri");
}

// Needs a current context; the program and the three textures are made once and reused by every
// later render.
void zr_gl_init(void) {
    // Plane rows are tightly packed at their stride, which need not be a
    // multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g.program = zr_gl_create_program(k_vertex_text, k_fragment_text);
    glUseProgram(g.program);
    check("glUseProgram");
    glGenTextures(1, &g.y_texture);
    glGenTextures(1, &g.u_texture);
    glGenTextures(1, &g.v_texture);
    check("glGenTextures");
}

void zr_gl_set_viewport(int width, int height) {
    glViewport(0, 0, width, height);
    check("glViewport");
}

// A change of size or any stride frees the caches so copy_plane allocates them at the new size,
// while unchanged geometry reuses them. Chroma is taken as height / 2 rows, so a height of 142
// gives 71.
void zr_gl_set_yuv_planes(const void* y, const void* u, const void* v, int y_stride, int u_stride, int v_stride,
                          int width, int height) {
    if (width != g.width || height != g.height || y_stride != g.y_stride || u_stride != g.u_stride ||
        v_stride != g.v_stride) {
        g.width = width;
        g.height = height;
        g.y_stride = y_stride;
        g.u_stride = u_stride;
        g.v_stride = v_stride;
        free_planes();
    }
    copy_plane(g.y_plane, y, plane_size(height, y_stride));
    copy_plane(g.u_plane, u, plane_size(height / 2, u_stride));
    copy_plane(g.v_plane, v, plane_size(height / 2, v_stride));
}

// Frees only the plane copies; the program and textures stay.
void zr_gl_free_yuv_planes(void) { free_planes(); }

void zr_gl_render(void) {
    // Refuses until all three planes are cached and the size is positive, as after
    // zr_gl_free_yuv_planes.
    if (g.width <= 0 || g.height <= 0 || !g.y_plane || !g.u_plane || !g.v_plane) {
        std::printf("YUV data unavailable.");
        return;
    }
    // Every frame uploads all three planes again, chroma at half the rows.
    zr_gl_upload_texture(g.y_texture, g.y_plane, g.y_stride, g.height);
    zr_gl_upload_texture(g.u_texture, g.u_plane, g.u_stride, g.height / 2);
    zr_gl_upload_texture(g.v_texture, g.v_plane, g.v_stride, g.height / 2);
    zr_gl_draw_frame();
}

void zr_gl_draw_frame(void) {
    // sy is the part of each luma row that is picture: width 640 at stride 704 gives 0.909. su and
    // sv do the same for chroma with width / 2, so a stride of 352 also gives 0.909 and CropU 1,
    // while 384 gives 0.833 and CropU 0.917.
    const float sy = g.y_stride > 0 ? static_cast<float>(g.width) / static_cast<float>(g.y_stride) : 1.0f;
    const float su = g.u_stride > 0 ? static_cast<float>(g.width / 2) / static_cast<float>(g.u_stride) : 1.0f;
    const float sv = g.v_stride > 0 ? static_cast<float>(g.width / 2) / static_cast<float>(g.v_stride) : 1.0f;
    // Right edge of a quad widened so that texture coordinates 0 to 1 span the whole stride and
    // the padding falls past the viewport: 2 * 704 / 640 - 1 gives 1.2, plus 0.01.
    const float x = g.width > 0 ? 2.0f * static_cast<float>(g.y_stride) / static_cast<float>(g.width) - 1.0f + 0.01f : 1.0f;
    const GLfloat full[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    const GLfloat plain[] = {0, 0, 1, 0, 0, 1, 1, 1};
    // Both pairings flip the image vertically: the bottom of the screen takes texture row 1, so
    // the first stored row is drawn at the top.
    const GLfloat cut[] = {0, 1, sy, 1, 0, 0, sy, 0};
    const GLfloat widened[] = {-1, 1, x, 1, -1, -1, x, -1};

    glClearColor(0, 0, 0, 1);
    check("glClearColor");
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    check("glClear");
    zr_gl_link_program(g.program);
    glUseProgram(g.program);
    check("glUseProgram");
    const GLint samplers[3] = {glGetUniformLocation(g.program, "SamplerY"), glGetUniformLocation(g.program, "SamplerU"),
                               glGetUniformLocation(g.program, "SamplerV")};
    check("glGetUniformLocation");
    const GLuint textures[3] = {g.y_texture, g.u_texture, g.v_texture};
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        check("glActiveTexture");
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        check("glBindTexture");
        glUniform1i(samplers[i], i);
        check("glUniform1i");
    }
    // Chroma crop relative to the luma crop that the vertex arrays apply.
    glUniform1f(glGetUniformLocation(g.program, "CropU"), su / sy);
    glUniform1f(glGetUniformLocation(g.program, "CropV"), sv / sy);
    check("glUniform1f");
    // These bindings take effect only at the next link, the one at the start of the next draw.
    glBindAttribLocation(g.program, 1, "vPosition");
    check("glBindAttribLocation");
    glBindAttribLocation(g.program, 0, "a_texCoord");
    check("glBindAttribLocation");
    // When vPosition is off location 0, attribute 0 is taken as the texture coordinate and gets
    // plain, with widened positions on attribute 1; otherwise attribute 0 gets the full quad and
    // attribute 1 the coordinates cut at sy.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, g.position_not_at_0 ? plain : full);
    check("glVertexAttribPointer");
    glEnableVertexAttribArray(0);
    check("glEnableVertexAttribArray");
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, g.position_not_at_0 ? widened : cut);
    check("glVertexAttribPointer");
    glEnableVertexAttribArray(1);
    check("glEnableVertexAttribArray");
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    check("glDrawArrays");
    // Blocks until the draw has finished before returning.
    glFinish();
    check("glFinish");
    glDisableVertexAttribArray(0);
    check("glDisableVertexAttribArray");
    glDisableVertexAttribArray(1);
    check("glDisableVertexAttribArray");
}

}  // extern "C"
