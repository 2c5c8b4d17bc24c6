// DrawPrimitive: the guest's transformed and lit vertices become immediate-mode OpenGL under
// the render states. The guest draws each triangle as a three-vertex fan, and points and lines
// as lists; its other primitive shapes end the program.
#include <GL/gl.h>
#include <stdlib.h>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/ring.h"
#include "d3d/d3d.h"
#include "kernels/tlvertex.h"
#include "win32/trace.h"

// OpenGL mode by D3DPRIMITIVETYPE 0 to 7 (-1: none).
const int32_t PRIMTYPE[8] = {-1, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP,
                             GL_TRIANGLE_FAN, -1};

namespace {

constexpr DWORD MAX_VERTICES = 0xFFFF;

// One vertex of a triangle: fog coordinate, colour (unless the cache holds it), texture
// coordinates, position. A vertex off the z = 0 plane is drawn magenta.
void emit_triangle_vertex(const D3DTLVERTEX& v) {
    float fog = 0.0f;
    if (OGL::FOG) {
        fog = kernels::fog_factor(uint8_t(v.specular >> 24));
        if (_GLFOGCOORDF) _GLFOGCOORDF(kernels::fog_coordinate(fog));
    }
    // The cache's "nothing cached" value is itself a colour (0xFFFFFFFB), so it never hits.
    if (MT_LASTCOLOR == NO_CACHED_COLOR || int32_t(v.color) != MT_LASTCOLOR) {
        MT_LASTCOLOR = int32_t(v.color);
        kernels::Colour c = kernels::vertex_colour(v.color);
        if (OGL::BLEND && OGL::ISDUST)
            c = kernels::brighten_dust(c, OGL::FOG != 0, fog, OGL::FOGR, OGL::FOGG, OGL::FOGB);
        glColor4f(c.r, c.g, c.b, c.a);
    }
    glTexCoord2f(kernels::texcoord_s(v.tu), kernels::texcoord_t(v.tv));
    if (v.sz != 0.0f) glColor4f(1.0f, 0.0f, 1.0f, 1.0f);
    const kernels::Position p = kernels::homogeneous_position(v.sx, v.sy, v.sz, v.rhw);
    glVertex4f(p.x, p.y, p.z, p.w);
}

// The first three vertices P, Q, R as the triangle P, R, Q: Direct3D's clockwise front face
// stays the front face under the projection, which turns y upwards. A fan of fewer than three
// vertices draws nothing.
void draw_triangle(const D3DTLVERTEX* vertices, int32_t count) {
    if (count < 3) return;
    glBegin(GL_TRIANGLES);
    emit_triangle_vertex(vertices[0]);
    emit_triangle_vertex(vertices[2]);
    emit_triangle_vertex(vertices[1]);
    glEnd();
}

// Points and lines, last vertex first, with their colours and nothing else.
void draw_list(GLenum mode, const D3DTLVERTEX* vertices, int32_t count) {
    glBegin(mode);
    for (int32_t i = count - 1; i >= 0; i--) {
        const D3DTLVERTEX& v = vertices[i];
        MT_LASTCOLOR = int32_t(v.color);
        const kernels::Colour c = kernels::vertex_colour(v.color);
        glColor4f(c.r, c.g, c.b, c.a);
        glVertex2f(v.sx, v.sy);
    }
    glEnd();
}

}  // namespace

void GL_DRAWPRIMITIVES(int32_t primitive, int32_t, const void* vertices, int32_t count) {
    const D3DTLVERTEX* v = static_cast<const D3DTLVERTEX*>(vertices);
    const int32_t mode = primitive >= 0 && primitive < 8 ? PRIMTYPE[primitive] : -1;
    switch (mode) {
        case GL_TRIANGLE_FAN:
            draw_triangle(v, count);
            return;
        case GL_LINE_STRIP:
        case GL_TRIANGLES:
        case GL_TRIANGLE_STRIP:
            END_UNHANDLED();  // shapes the guest never draws
        case GL_POINTS:
        case GL_LINES:
            draw_list(GLenum(mode), v, count);
            return;
        default:
            return;  // no such primitive type: DrawPrimitive refuses it
    }
}

void execute_drawprimitives(const RENDERCMD& c) {
    GL_DRAWPRIMITIVES(int32_t(c.P1 & 0xFF), int32_t((c.P1 >> 8) & 0xFF), reinterpret_cast<const void*>(uintptr_t(c.P2)),
                      int32_t(c.P1 >> 16));
}

extern "C" GUESTCALL HRESULT d3dDevice2_29_DrawPrimitive(D3DDEVICE2OBJ* self, DWORD d3dptPrimitiveType,
                                                         DWORD d3dvtVertexType, const void* lpvVertices,
                                                         DWORD dwVertexCount, DWORD) {
    if (!IS_KIND(self, TYPE_D3DDEVICE2)) return DDERR_INVALIDOBJECT;
    if (!lpvVertices || dwVertexCount > MAX_VERTICES || d3dvtVertexType == 0) return E_INVALIDARG;
    if (d3dptPrimitiveType == 0 || d3dptPrimitiveType > D3DPT_TRIANGLEFAN) return E_INVALIDARG;
    if (self->texture) UPLOAD_IF_DIRTY(self->texture);
    if (dwVertexCount == 0) return D3D_OK;
    POSTCMD(CMD_DRAWPRIMITIVES, pack_drawprimitives_p1(d3dptPrimitiveType, d3dvtVertexType, dwVertexCount),
            RING_ADDRESS(lpvVertices));
    return D3D_OK;
}
