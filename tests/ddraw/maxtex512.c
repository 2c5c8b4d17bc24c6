/* Preloaded into the platform: a GL whose largest texture is 512 texels, as on the old
 * hardware that splits the screen into four textures. */
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>

void glGetIntegerv(GLenum name, GLint* values) {
    static void (*real)(GLenum, GLint*);
    if (!real) real = (void (*)(GLenum, GLint*))dlsym(RTLD_NEXT, "glGetIntegerv");
    real(name, values);
    if (name == GL_MAX_TEXTURE_SIZE) values[0] = 512;
}
