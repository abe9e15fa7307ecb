// The kit's YUV 4:2:0 renderer for OpenGL ES 2.0: plain C functions over one
// process-wide state. Call them from one thread with a GL context current;
// GL errors are printed, never returned.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void zr_gl_init(void);
void zr_gl_set_viewport(int width, int height);
// Copies the three planes into the renderer's caches (reallocated when the
// geometry changes): Y height x y_stride bytes, U and V (height / 2) rows.
void zr_gl_set_yuv_planes(const void* y, const void* u, const void* v, int y_stride, int u_stride, int v_stride,
                          int width, int height);
void zr_gl_render(void);
void zr_gl_draw_frame(void);
void zr_gl_free_yuv_planes(void);
unsigned int zr_gl_create_program(const char* vertex_text, const char* fragment_text);
unsigned int zr_gl_compile_shader(const char* text, unsigned int type);
void zr_gl_link_program(unsigned int program);
void zr_gl_upload_texture(unsigned int texture, const void* data, int width, int height);
void zr_gl_check_error(const char* name);

#ifdef __cplusplus
}
#endif
