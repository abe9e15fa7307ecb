/*
 * Tests the GL YUV renderer by drawing into an offscreen texture on a surfaceless EGL context,
 * reading pixels back and comparing them with a CPU evaluation of the shader's colour formula.
 * SetUp makes the context, or skips the test when no display, config or context is available.
 * target() attaches a texture of the wanted size and sets the renderer's viewport to match.
 * pixel() reads one pixel, counting rows from the top. picture builds padded planes, hands them to
 * zr_gl_set_yuv_planes and predicts each pixel through expected(). TearDown frees the renderer's
 * planes before it destroys the context.
 */
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cmath>
#include <string>
#include <vector>

#include "videokit_media/gl_renderer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The GL driver keeps a few blocks of its own for the life of the process.
struct driver_allocations {
    // Allocations made on this thread between construction and destruction are not reported as
    // leaks, so a local of this type limits that window to the enclosing function.
    driver_allocations() { __lsan_disable(); }
    ~driver_allocations() { __lsan_enable(); }
};
#else
// Without AddressSanitizer the guard is empty, so the fixture's declarations compile unchanged.
struct driver_allocations {};
#endif

namespace {

// A GLES 2 context on Mesa's surfaceless platform, drawing into a
// framebuffer object that the test reads back.
class GlRenderer : public testing::Test {
protected:
    void SetUp() override {
        // The guard lives until SetUp returns, including the early returns that GTEST_SKIP makes.
        [[maybe_unused]] driver_allocations quiet;
        // This extension entry point is looked up at run time; when it is missing, display_ stays
        // EGL_NO_DISPLAY and the next line skips the test.
        auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (get_display) display_ = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        // GTEST_SKIP returns from SetUp. TearDown still runs, which is why it tests context_
        // before touching GL.
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) GTEST_SKIP() << "no EGL display";
        // Only the first matching config is taken, because eglChooseConfig is asked for one.
        const EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
        EGLConfig config;
        EGLint n = 0;
        if (!eglChooseConfig(display_, attrs, &config, 1, &n) || n == 0) GTEST_SKIP() << "no EGL config";
        // The API must be bound before eglCreateContext, so that the context made below is a GLES
        // context.
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint ctx_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, ctx_attrs);
        // No surfaces are bound, so every draw must go through fbo_; that is why target() is
        // called before any render.
        if (context_ == EGL_NO_CONTEXT || !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
            GTEST_SKIP() << "no surfaceless GLES context";
        // Only the names are made here; target() gives the texture its storage and attaches it.
        glGenFramebuffers(1, &fbo_);
        glGenTextures(1, &rb_);
    }
    void TearDown() override {
        [[maybe_unused]] driver_allocations quiet;
        // The renderer's planes are process-wide state, so they are released here; otherwise a
        // later test would start with this test's planes.
        zr_gl_free_yuv_planes();
        if (context_ != EGL_NO_CONTEXT) {
            glDeleteTextures(1, &rb_);
            glDeleteFramebuffers(1, &fbo_);
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display_, context_);
        }
        // The display stays initialised: the driver is loaded once per process
        // and keeps its own blocks until the end.
    }
    // Each call reallocates the texture at w x h and reattaches it, so one fixture can switch
    // sizes between cases.
    void target(int w, int h) {
        // An 8-bit colour texture as the target (a GLES 2 renderbuffer has only 4 bits).
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, rb_);
        // Null data leaves the contents undefined until a draw writes them.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rb_, 0);
        // ASSERT in a void helper only returns from target(); the calling test goes on after the
        // failure is recorded.
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        w_ = w;
        h_ = h;
        // Keeps the renderer's viewport the same size as the texture.
        zr_gl_set_viewport(w, h);
    }
    // RGB of the picture's pixel (x, y), y counted from the top.
    std::array<int, 3> pixel(int x, int y) {
        uint8_t p[4] = {};
        // GL counts rows from the bottom: with h_ 32, y 0 reads GL row 31.
        glReadPixels(x, h_ - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }

    // These are set in SetUp; TearDown destroys the context only when it was made.
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    GLuint fbo_ = 0, rb_ = 0;
    // These are set by target(); pixel() uses only h_.
    int w_ = 0, h_ = 0;
};

// The shader's formula evaluated on the CPU.
std::array<int, 3> expected(int y, int u, int v) {
    // U and V are centred on zero: 128 gives 128/255 - 0.5 ≈ 0.00196.
    const double Y = y / 255.0, U = u / 255.0 - 0.5, V = v / 255.0 - 0.5;
    // Clamping to 0..1 comes before scaling and rounding, so out-of-range sums come out as 0 or
    // 255.
    auto c = [](double x) { return int(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return {c(Y + 1.13983 * V), c(Y - 0.39465 * U - 0.58060 * V), c(Y + 2.03211 * U)};
}

// Planes with independent strides; U and V have h/2 rows. Every byte starts as pad, so bytes past
// the visible width keep it.
struct picture {
    int w, h, ys, us, vs;
    std::vector<uint8_t> y, u, v;
    // With the "odd stride" case (48x32, strides 51, 27, 29), Y is 32*51 = 1632 bytes and U is
    // 16*27 = 432 bytes.
    picture(int w_, int h_, int ys_, int us_, int vs_, uint8_t pad)
        : w(w_), h(h_), ys(ys_), us(us_), vs(vs_), y(size_t(h_) * ys_, pad), u(size_t(h_ / 2) * us_, pad),
          v(size_t(h_ / 2) * vs_, pad) {}
    // Flat 16x16 blocks: luma and chroma values from the block's place.
    void blocks() {
        // Each 16x16 luma block gets 40, 90, 140 or 190, cycling along the diagonals.
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) y[size_t(r) * ys + c] = uint8_t(40 + 50 * ((c / 16 + r / 16) % 4));
        // An 8x8 chroma block covers one 16x16 luma block. U varies by column (60, 100, 140) and V
        // by row (200, 155, 110).
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) {
                u[size_t(r) * us + c] = uint8_t(60 + 40 * ((c / 8) % 3));
                v[size_t(r) * vs + c] = uint8_t(200 - 45 * ((r / 8) % 3));
            }
    }
    void set() { zr_gl_set_yuv_planes(y.data(), u.data(), v.data(), ys, us, vs, w, h); }
    // One chroma sample serves a 2x2 luma square, so the chroma index is (x/2, r/2).
    std::array<int, 3> at(int x, int r) const {
        return expected(y[size_t(r) * ys + x], u[size_t(r / 2) * us + x / 2], v[size_t(r / 2) * vs + x / 2]);
    }
};

// tol is in 0..255 units and is checked per channel.
void expect_near(std::array<int, 3> got, std::array<int, 3> want, int tol, const std::string& where) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << where << " channel " << i;
}

TEST_F(GlRenderer, FlatBlocksMatchTheShaderFormulaInBothPairings) {
    zr_gl_init();
    struct row {
        const char* what;
        int w, h, ys, us, vs;
    };
    // 51, 27 and 29 are not multiples of 4, the default GL unpack alignment, so rows cannot be
    // uploaded at their byte strides unchanged.
    for (const row& r : {row{"tight", 64, 32, 64, 32, 32}, row{"luma padding", 48, 32, 64, 32, 32},
                         row{"chroma stride not half the luma stride", 48, 32, 64, 40, 56},
                         row{"odd stride", 48, 32, 51, 27, 29}}) {
        SCOPED_TRACE(r.what);
        target(r.w, r.h);
        // Any padding byte that leaks into the image shows up as a colour far from the expected
        // one.
        picture p(r.w, r.h, r.ys, r.us, r.vs, 255);  // padding is white-ish
        p.blocks();
        for (int draw = 0; draw < 2; ++draw) {  // the first and later draws pair arrays differently
            p.set();
            zr_gl_render();
            for (int by = 0; by < r.h / 16; ++by)
                for (int bx = 0; bx < r.w / 16; ++bx) {
                    // Block centres are 8 pixels from every block edge, away from where filtering
                    // blends neighbouring blocks; block (1,0) is sampled at (24,8).
                    const int x = bx * 16 + 8, y = by * 16 + 8;
                    expect_near(pixel(x, y), p.at(x, y), 2, "block " + std::to_string(bx) + "," + std::to_string(by));
                }
        }
        // No padding column at the right edge: bright picture, black padding,
        // neutral chroma (so that filtering at the edge changes no colour).
        picture edge(r.w, r.h, r.ys, r.us, r.vs, 0);
        // Only the first w bytes of each luma row become 200; the padding after them stays 0.
        for (int row = 0; row < r.h; ++row) std::fill_n(edge.y.begin() + row * r.ys, r.w, uint8_t(200));
        std::fill(edge.u.begin(), edge.u.end(), uint8_t(128));
        std::fill(edge.v.begin(), edge.v.end(), uint8_t(128));
        for (int draw = 0; draw < 2; ++draw) {
            edge.set();
            zr_gl_render();
            // expected(200, 128, 128) works out to (201, 200, 201). The last column is checked at
            // the top, middle and bottom rows.
            for (int row : {0, r.h / 2, r.h - 1}) expect_near(pixel(r.w - 1, row), expected(200, 128, 128), 2, "right edge");
        }
    }
}

// The message has no newline. It is printed when no planes are set, not after a set, and again
// after the planes are freed.
TEST_F(GlRenderer, RenderWithoutPlanesSaysSo) {
    zr_gl_init();
    target(16, 16);
    testing::internal::CaptureStdout();
    zr_gl_render();
    // The output is flushed so that text still held in stdio's buffer is part of the captured
    // output.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "YUV data unavailable.");
    // Tight strides (16, 8, 8) with every byte set to 128.
    picture p(16, 16, 16, 8, 8, 128);
    p.set();
    testing::internal::CaptureStdout();
    zr_gl_render();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    zr_gl_free_yuv_planes();
    testing::internal::CaptureStdout();
    zr_gl_render();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "YUV data unavailable.");
}

// No zr_gl_init is needed; both calls report failure by returning 0.
TEST_F(GlRenderer, FailedCompileAnswersZero) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(zr_gl_compile_shader("void main() { this is not glsl }", GL_FRAGMENT_SHADER), 0u);
    EXPECT_EQ(zr_gl_create_program("garbage", "garbage"), 0u);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("error::Could not compile shader 35632:"), std::string::npos) << out;
}

}  // namespace
