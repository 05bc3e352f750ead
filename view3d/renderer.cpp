#include <epoxy/gl.h>

#include <cstddef>

#include "bidules/draw.h"
#include "bidules/view3d_gl.h"

namespace {

// The body's corner in its own frame (forward, side, up) placed along the
// direction of travel. The side is level where the body is not near vertical;
// a zero direction (a bidule at rest) puts every corner on the position, and
// the triangles cover no pixel.
const char* const BodyVertex = R"(#version 330 core
layout(location = 0) in vec3 corner;
layout(location = 1) in vec3 position;
layout(location = 2) in vec3 direction;
layout(location = 3) in vec4 colour;
uniform mat4 viewProjection;
out vec4 bodyColour;
void main() {
    vec3 forward = direction;
    vec3 level = abs(forward.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 side = cross(forward, level);
    float len = length(side);
    side = len > 0.0 ? side / len : vec3(0.0);
    vec3 up = cross(side, forward);
    vec3 p = position + corner.x * forward + corner.y * side + corner.z * up;
    gl_Position = viewProjection * vec4(p, 1.0);
    bodyColour = colour;
}
)";

const char* const EdgeVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
uniform mat4 viewProjection;
out vec4 bodyColour;
void main() {
    gl_Position = viewProjection * vec4(position, 1.0);
    bodyColour = vec4(0.45, 0.45, 0.5, 1.0);
}
)";

const char* const Fragment = R"(#version 330 core
in vec4 bodyColour;
out vec4 fragColour;
void main() { fragColour = bodyColour; }
)";

GLuint Compile(GLenum kind, const char* source, std::string& error) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = "";
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        error = std::string("a shader did not compile: ") + log;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint Link(const char* vertex, std::string& error) {
    const GLuint v = Compile(GL_VERTEX_SHADER, vertex, error);
    if (!v)
        return 0;
    const GLuint f = Compile(GL_FRAGMENT_SHADER, Fragment, error);
    if (!f) {
        glDeleteShader(v);
        return 0;
    }
    const GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = "";
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        error = std::string("a program did not link: ") + log;
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

} // namespace

bool TGlRenderer::Create(std::string& error) {
    if (Created())
        return true;
    if (epoxy_gl_version() < 33 || epoxy_is_desktop_gl() == 0) {
        error = "the context is not OpenGL 3.3";
        return false;
    }
    BodyProgram = Link(BodyVertex, error);
    if (!BodyProgram)
        return false;
    EdgeProgram = Link(EdgeVertex, error);
    if (!EdgeProgram) {
        Release();
        return false;
    }
    BodyMatrix = glGetUniformLocation(BodyProgram, "viewProjection");
    EdgeMatrix = glGetUniformLocation(EdgeProgram, "viewProjection");

    // Indexed, each corner is worked out once per body rather than once for
    // each of its five or so triangles: the vertices are most of the work of
    // a software renderer for bodies this small.
    const auto& corners = BodyMesh().Corners;
    const auto& triangles = BodyMesh().Triangles;
    glGenBuffers(1, &CornerBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, CornerBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(corners.size() * sizeof corners[0]), corners.data(),
                 GL_STATIC_DRAW);
    glGenBuffers(1, &TriangleBuffer);
    glGenBuffers(1, &InstanceBuffer);
    glGenBuffers(1, &EdgeBuffer);

    glGenVertexArrays(1, &BodyArray);
    glBindVertexArray(BodyArray);
    glBindBuffer(GL_ARRAY_BUFFER, CornerBuffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof corners[0], nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, InstanceBuffer);
    const auto at = [](size_t offset) { return reinterpret_cast<const void*>(offset); };
    constexpr GLsizei stride = sizeof(TInstance);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(TInstance, X)));
    glVertexAttribDivisor(1, 1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(TInstance, DX)));
    glVertexAttribDivisor(2, 1);
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(offsetof(TInstance, Rgba)));
    glVertexAttribDivisor(3, 1);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, TriangleBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(triangles.size() * sizeof triangles[0]),
                 triangles.data(), GL_STATIC_DRAW);

    glGenVertexArrays(1, &EdgeArray);
    glBindVertexArray(EdgeArray);
    glBindBuffer(GL_ARRAY_BUFFER, EdgeBuffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EdgesOf = {-1, -1, -1};
    return true;
}

void TGlRenderer::Release() {
    const GLuint buffers[] = {CornerBuffer, TriangleBuffer, InstanceBuffer, EdgeBuffer};
    const GLuint arrays[] = {BodyArray, EdgeArray};
    if (BodyArray || EdgeArray)
        glDeleteVertexArrays(2, arrays);
    if (CornerBuffer || TriangleBuffer || InstanceBuffer || EdgeBuffer)
        glDeleteBuffers(4, buffers);
    if (BodyProgram)
        glDeleteProgram(BodyProgram);
    if (EdgeProgram)
        glDeleteProgram(EdgeProgram);
    BodyProgram = EdgeProgram = 0;
    BodyArray = EdgeArray = 0;
    CornerBuffer = TriangleBuffer = InstanceBuffer = EdgeBuffer = 0;
    BodyMatrix = EdgeMatrix = -1;
}

void TGlRenderer::Draw(const std::vector<TInstance>& bodies, const TBox3& box,
                       const TCamera& camera, int width, int height) {
    glViewport(0, 0, width, height);
    glClearColor(float(StepBackground & 0xFF) / 255, float(StepBackground >> 8 & 0xFF) / 255,
                 float(StepBackground >> 16 & 0xFF) / 255, 1);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // The body's faces wind clockwise seen from outside (its frame, forward,
    // side, up, is left-handed): the far half of each body is never drawn.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    glDisable(GL_BLEND);
    // Before the flock is seeded it has no box, and nothing to show.
    if (box.Width <= 0 || box.Height <= 0 || width <= 0 || height <= 0)
        return;
    const TMat4 m = ViewProjection(camera, box, width, height);

    if (box.Width != EdgesOf.Width || box.Height != EdgesOf.Height || box.Depth != EdgesOf.Depth) {
        const auto edges = BoxEdges(box);
        glBindBuffer(GL_ARRAY_BUFFER, EdgeBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof edges, edges.data(), GL_STATIC_DRAW);
        EdgesOf = box;
    }
    glUseProgram(EdgeProgram);
    glUniformMatrix4fv(EdgeMatrix, 1, GL_FALSE, m.data());
    glBindVertexArray(EdgeArray);
    glDrawArrays(GL_LINES, 0, 24);

    if (!bodies.empty()) {
        glBindBuffer(GL_ARRAY_BUFFER, InstanceBuffer);
        // A new store each frame: the driver need not wait for the last
        // frame's draw to finish reading the old one.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bodies.size() * sizeof(TInstance)), bodies.data(),
                     GL_STREAM_DRAW);
        glUseProgram(BodyProgram);
        glUniformMatrix4fv(BodyMatrix, 1, GL_FALSE, m.data());
        glBindVertexArray(BodyArray);
        glDrawElementsInstanced(GL_TRIANGLES, GLsizei(BodyMesh().Triangles.size()),
                                GL_UNSIGNED_SHORT, nullptr, GLsizei(bodies.size()));
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
}
