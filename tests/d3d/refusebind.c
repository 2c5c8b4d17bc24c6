/* Preloaded into the platform: a GL that loses the texture named in REFUSE_TEXTURE once it
 * has been made: every bind of that name to GL_TEXTURE_2D after the first raises an error
 * instead of binding it. */
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <stdlib.h>

void glBindTexture(GLenum target, GLuint texture) {
    static void (*real)(GLenum, GLuint);
    static long refused = -1;
    static int binds;
    if (!real) {
        real = (void (*)(GLenum, GLuint))dlsym(RTLD_NEXT, "glBindTexture");
        const char* name = getenv("REFUSE_TEXTURE");
        refused = name ? atol(name) : -1;
    }
    if (target == GL_TEXTURE_2D && (long)texture == refused && binds++ > 0)
        target = 0; /* no such target: GL_INVALID_ENUM, nothing bound */
    real(target, texture);
}
