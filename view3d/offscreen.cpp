#include "bidules/offscreen.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <mutex>

#include "bidules/view3d_gl.h"

namespace {

// The display is the process's, opened by the first renderer and kept for
// the others: terminating it would unload Mesa's driver under any renderer
// still drawing, and with it the symbols of what the driver keeps until the
// process ends, which a leak checker then could not tell from ours.
EGLDisplay OpenDisplay(std::string& error) {
    static std::mutex lock;
    static EGLDisplay display = EGL_NO_DISPLAY;
    const std::lock_guard<std::mutex> hold(lock);
    if (display != EGL_NO_DISPLAY)
        return display;
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        error = "no EGL display: the surfaceless platform (EGL_MESA_platform_surfaceless) "
                "is not there";
        return EGL_NO_DISPLAY;
    }
    EGLDisplay d =
        eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
        error = "no EGL display: the surfaceless one did not initialise";
        return EGL_NO_DISPLAY;
    }
    display = d;
    return display;
}

} // namespace

struct TOffscreenRenderer::TEgl {
    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLContext Context = EGL_NO_CONTEXT;
    TGlRenderer Gl;
    GLuint Framebuffer = 0, Colour = 0, Depth = 0;
    int Width = 0, Height = 0; // of the framebuffer's storage

    bool MakeCurrent() {
        return eglMakeCurrent(Display, EGL_NO_SURFACE, EGL_NO_SURFACE, Context) == EGL_TRUE;
    }
    void Resize(int w, int h) {
        if (w == Width && h == Height)
            return;
        glBindRenderbuffer(GL_RENDERBUFFER, Colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, Depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        Width = w;
        Height = h;
    }
};

std::unique_ptr<TOffscreenRenderer> TOffscreenRenderer::Open(std::string& error) {
    auto egl = std::make_unique<TEgl>();
    egl->Display = OpenDisplay(error);
    if (egl->Display == EGL_NO_DISPLAY)
        return nullptr;
    const auto fail = [&](const std::string& why) -> std::unique_ptr<TOffscreenRenderer> {
        error = why;
        if (egl->Context != EGL_NO_CONTEXT) {
            eglMakeCurrent(egl->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(egl->Display, egl->Context);
        }
        return nullptr;
    };
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail("EGL has no OpenGL here");
    // No surface: any configuration that renders OpenGL will do, not only a window's.
    const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_DONT_CARE,
                           EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    if (!eglChooseConfig(egl->Display, want, &config, 1, &found) || found == 0)
        return fail("EGL has no configuration for OpenGL");
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 3,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    egl->Context = eglCreateContext(egl->Display, config, EGL_NO_CONTEXT, attributes);
    if (egl->Context == EGL_NO_CONTEXT)
        return fail("EGL gave no OpenGL 3.3 core context");
    if (!egl->MakeCurrent())
        return fail("the EGL context could not be made current with no surface");
    std::string why;
    if (!egl->Gl.Create(why))
        return fail(why);
    glGenFramebuffers(1, &egl->Framebuffer);
    glGenRenderbuffers(1, &egl->Colour);
    glGenRenderbuffers(1, &egl->Depth);
    egl->Resize(1, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, egl->Framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, egl->Colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, egl->Depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return fail("the framebuffer is not complete");
    GLint largest = 0, dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    std::unique_ptr<TOffscreenRenderer> r(new TOffscreenRenderer);
    r->Largest = std::min({largest, dims[0], dims[1]});
    r->Egl = std::move(egl);
    return r;
}

TOffscreenRenderer::~TOffscreenRenderer() {
    if (Egl->MakeCurrent()) {
        Egl->Gl.Release();
        glDeleteFramebuffers(1, &Egl->Framebuffer);
        glDeleteRenderbuffers(1, &Egl->Colour);
        glDeleteRenderbuffers(1, &Egl->Depth);
    }
    eglMakeCurrent(Egl->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(Egl->Display, Egl->Context);
    eglReleaseThread();
}

std::string TOffscreenRenderer::Render(const TFlock& f, const TCamera& camera, int width,
                                       int height, TPixels& out) {
    FillInstances(f, Bodies);
    return Render(Bodies, FlockBox(f), camera, width, height, out);
}

std::string TOffscreenRenderer::Render(const std::vector<TInstance>& bodies, const TBox3& box,
                                       const TCamera& camera, int width, int height, TPixels& out) {
    out = {};
    if (width < 1 || height < 1 || width > Largest || height > Largest)
        return "the picture's size " + std::to_string(width) + "x" + std::to_string(height) +
               " is out of 1.." + std::to_string(Largest);
    if (!Egl->MakeCurrent())
        return "the EGL context could not be made current";
    Egl->Resize(width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, Egl->Framebuffer);
    Egl->Gl.Draw(bodies, box, camera, width, height);
    const size_t row = size_t(width) * 4;
    Rows.resize(row * size_t(height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, Rows.data());
    // GL's rows go upwards from the bottom; the picture's down from the top.
    out.Width = width;
    out.Height = height;
    out.Pixels.resize(size_t(width) * size_t(height));
    // Left current on no thread, so that the next frame may come from another.
    eglMakeCurrent(Egl->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = &Rows[size_t(height - 1 - y) * row];
        TColor* q = &out.Pixels[size_t(y) * size_t(width)];
        for (int x = 0; x < width; ++x, p += 4)
            q[x] = TColor(p[0]) | TColor(p[1]) << 8 | TColor(p[2]) << 16;
    }
    return "";
}
