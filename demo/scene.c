/* Direct3D: the device on the back buffer, its viewport and material, the three textures and
 * the race's 3D scene. Vertices are transformed and lit here (D3DTLVERTEX): the scene is a
 * road of flat segments seen from a camera above it, projected by hand, fogged towards the
 * horizon through the specular alpha, and drawn back to front without a depth buffer. Every
 * triangle goes to DrawPrimitive as a fan of three vertices. */
#include "demo.h"

#define HORIZON 200.0f   /* screen row of the horizon */
#define FOCAL 320.0f     /* projection scale in pixels */
#define CAMERA_H 1.0f    /* camera height above the road, in road half-widths */
#define DRAW_SEGMENTS 60 /* segments of road drawn ahead */
#define FOG_NEAR 8.0f    /* fog starts this far ahead ... */
#define FOG_FAR 58.0f    /* ... and hides everything from here */

/* Texture coordinates stay half a texel inside the texture: the device clamps to a black
 * border, which linear filtering would blend into the outermost texels. */
#define TEX_LO 0.016f
#define TEX_HI 0.984f

/* Created in scene_open and released in reverse order by scene_close. */
static IDirect3D2* g_d3d;
static IDirect3DDevice2* g_device;
static IDirect3DViewport2* g_viewport;
static IDirect3DMaterial2* g_material;
/* Chosen by the enumeration callbacks; each keeps the first match it sees. */
static GUID g_device_guid;
static int g_device_found;
static DDPIXELFORMAT g_texture_format;
static int g_format_found;

struct texture {
    int width, height;
    IDirectDrawSurface* surface;
    IDirect3DTexture2* texture;
    D3DTEXTUREHANDLE handle;
};

/* The sizes are fixed here; texture_create reads them and the paint functions fill the surfaces. */
static struct texture g_road = {64, 64}, g_orb = {32, 32}, g_banner = {128, 32};

/* ---- Set-up ---- */

static HRESULT WINAPI device_found(GUID* guid, LPSTR description, LPSTR name, LPD3DDEVICEDESC hardware,
                                   LPD3DDEVICEDESC software, LPVOID context) {
    (void)description, (void)software, (void)context;
    /* Takes the first device whose hardware description reports the RGB colour model and stops the
       enumeration; all others are passed over. */
    if (g_device_found || !guid || !hardware || hardware->dcmColorModel != D3DCOLOR_RGB) return D3DENUMRET_OK;
    g_device_guid = *guid;
    g_device_found = 1;
    log_line("3D device '%s'", name);
    return D3DENUMRET_CANCEL;
}

static HRESULT WINAPI format_found(LPDDSURFACEDESC desc, LPVOID context) {
    (void)context;
    const DDPIXELFORMAT* f = &desc->ddpfPixelFormat;
    /* Only the exact 5-6-5 layout that RGB16 produces is taken, so the paint functions can write
       RGB16 values straight into the texels. Enumeration goes on, but later formats are ignored. */
    if (!g_format_found && (f->dwFlags & DDPF_RGB) && f->dwRGBBitCount == 16 && f->dwRBitMask == 0xF800 &&
        f->dwGBitMask == 0x07E0 && f->dwBBitMask == 0x001F) {
        g_texture_format = *f;
        g_format_found = 1;
    }
    return D3DENUMRET_OK;
}

static int texture_create(struct texture* t) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
    desc.dwWidth = (DWORD)t->width;
    desc.dwHeight = (DWORD)t->height;
    desc.ddpfPixelFormat = g_texture_format;
    /* Needs g_ddraw, g_device and g_texture_format, so it runs after the device is created and the
       format found. On failure the members already created stay set for texture_release. */
    if (IDirectDraw_CreateSurface(g_ddraw, &desc, &t->surface, NULL) != DD_OK) return 0;
    if (IDirectDrawSurface_QueryInterface(t->surface, &IID_IDirect3DTexture2, (void**)&t->texture) != DD_OK)
        return 0;
    /* The handle is bound to g_device and is what the TEXTUREHANDLE render state takes. */
    return IDirect3DTexture2_GetHandle(t->texture, g_device, &t->handle) == D3D_OK;
}

static void texture_release(struct texture* t) {
    if (t->texture) IDirect3DTexture2_Release(t->texture);
    if (t->surface) IDirectDrawSurface_Release(t->surface);
    t->texture = NULL;
    t->surface = NULL;
    t->handle = 0;
}

/* Asphalt with white edge lines and a dashed centre line. No texel is 0x0000, which the
 * device would make transparent. */
static void paint_road(void) {
    struct canvas c;
    if (!canvas_lock(g_road.surface, &c, 2)) return;
    /* A fixed seed gives the same texture every time, including the repaint after a lost surface. */
    DWORD seed = 12345;
    for (int y = 0; y < c.height; y++) {
        WORD* row = (WORD*)(c.bits + y * c.pitch);
        for (int x = 0; x < c.width; x++) {
            /* Greys from 84 to 107 with a slightly bluer tint, all well away from 0x0000. */
            int grey = 84 + (int)(random_next(&seed) % 24);
            DWORD colour = (DWORD)(grey << 16 | grey << 8 | (grey + 8));
            /* Three texel columns at each side are the edge lines, and the two middle columns of
               the upper half are the centre dash. Each road band maps the texture once, so one
               dash shows per segment. */
            if (x < 3 || x >= c.width - 3) colour = 0xF0F0F0;
            else if (x >= c.width / 2 - 1 && x <= c.width / 2 && y < c.height / 2) colour = 0xF0E060;
            row[x] = RGB16(colour);
        }
    }
    canvas_unlock(g_road.surface);
}

/* A glowing orb whose ring pulses: black (transparent) outside its disc. */
static void paint_orb(int frame) {
    struct canvas c;
    if (!canvas_lock(g_orb.surface, &c, 2)) return;
    /* The ring radius swings between 6 and 11 texels, one cycle every 32 frames: a sine of 4096
       gives 6 + 8192 * 5 / 8192 = 11, a sine of -4096 gives 6. */
    int ring = 6 + (sin4096(frame * 8) + 4096) * 5 / 8192;
    for (int y = 0; y < c.height; y++) {
        WORD* row = (WORD*)(c.bits + y * c.pitch);
        for (int x = 0; x < c.width; x++) {
            /* dx and dy are twice the offset from the centre at 15.5, 15.5, so d is the squared
               distance: the corner texel has dx = dy = -31 and d = 1922 / 4 = 480, outside the
               disc. */
            int dx = 2 * x - c.width + 1, dy = 2 * y - c.height + 1;
            int d = (dx * dx + dy * dy) / 4;   /* squared distance from the centre in texels */
            DWORD colour = 0;
            /* The core reaches a radius of about 4.5, yellow about 9 and orange 15; the ring band
               is tested after yellow, so it shows only where it lies outside the yellow disc. */
            if (d < 20) colour = 0xFFFFE0;
            else if (d < 80) colour = 0xFFE040;
            else if (d < ring * ring + 80 && d >= ring * ring) colour = 0xFFFFFF;
            else if (d < 225) colour = 0xF08020;
            /* Texels outside radius 15 are 0x0000, which the device leaves transparent. */
            row[x] = colour ? RGB16(colour) : 0;
        }
    }
    canvas_unlock(g_orb.surface);
}

/* The finish banner: the course name scrolling over a chequered border. */
static void paint_banner(int frame) {
    struct canvas c;
    if (!canvas_lock(g_banner.surface, &c, 2)) return;
    /* Dark blue ground, then two rows of 4 by 4 squares along the top and the bottom, each row the
       inverse of the other. */
    fill_rect(&c, 0, 0, c.width, c.height, RGB16(0x202060));
    for (int x = 0; x < c.width; x += 4) {
        DWORD a = ((x / 4) & 1) ? 0xFFFFFF : 0x101010;
        DWORD b = ((x / 4) & 1) ? 0x101010 : 0xFFFFFF;
        fill_rect(&c, x, 0, 4, 4, RGB16(a));
        fill_rect(&c, x, 4, 4, 4, RGB16(b));
        fill_rect(&c, x, c.height - 8, 4, 4, RGB16(a));
        fill_rect(&c, x, c.height - 4, 4, 4, RGB16(b));
    }
    char text[48];
    /* 48 bytes hold the 13-character prefix, a 31-character name, the 3-character suffix and the
       terminator. */
    guest_format(text, sizeof text, "VANTOR CUP - %s - ", g_level.name);
    int span = text_width(text, 2) + 12;
    /* The text moves left 2 pixels a frame; copies one span apart from a start between -(span - 1)
       and 0 cover the strip without a gap. With span 200 at frame 150 the start is -(300 % 200) =
       -100, with copies at -100 and 100. */
    int x = -((frame * 2) % span);
    for (; x < c.width; x += span) draw_text(&c, x, 9, 2, RGB16(0xFFD040), text);
    canvas_unlock(g_banner.surface);
}

/* Render state results are not checked. */
static void state(D3DRENDERSTATETYPE which, DWORD value) {
    IDirect3DDevice2_SetRenderState(g_device, which, value);
}

int scene_open(void) {
    /* Direct3D comes from the DirectDraw object and the device renders into g_back, so both must
       exist first. Any failure returns 0 and leaves what was made for scene_close. */
    if (IDirectDraw_QueryInterface(g_ddraw, &IID_IDirect3D2, (void**)&g_d3d) != DD_OK) return 0;
    IDirect3D2_EnumDevices(g_d3d, device_found, NULL);
    if (!g_device_found) return 0;
    if (IDirect3D2_CreateDevice(g_d3d, &g_device_guid, g_back, &g_device) != D3D_OK) return 0;

    if (IDirect3D2_CreateViewport(g_d3d, &g_viewport, NULL) != D3D_OK) return 0;
    IDirect3DDevice2_AddViewport(g_device, g_viewport);
    D3DVIEWPORT2 view;
    memset(&view, 0, sizeof view);
    view.dwSize = sizeof view;
    view.dwWidth = SCREEN_W;
    view.dwHeight = SCREEN_H;
    /* Clip space runs -1 to 1 both ways over the whole 640 x 480 viewport. */
    view.dvClipX = -1.0f;
    view.dvClipY = 1.0f;
    view.dvClipWidth = 2.0f;
    view.dvClipHeight = 2.0f;
    view.dvMaxZ = 1.0f;
    IDirect3DViewport2_SetViewport2(g_viewport, &view);
    IDirect3DDevice2_SetCurrentViewport(g_device, g_viewport);

    /* A white material, set as the lighting material; if it can't be created the scene still
       opens. */
    if (IDirect3D2_CreateMaterial(g_d3d, &g_material, NULL) == D3D_OK) {
        D3DMATERIAL material;
        memset(&material, 0, sizeof material);
        material.dwSize = sizeof material;
        material.diffuse.r = material.diffuse.g = material.diffuse.b = material.diffuse.a = 1.0f;
        material.ambient = material.diffuse;
        IDirect3DMaterial2_SetMaterial(g_material, &material);
        D3DMATERIALHANDLE handle;
        if (IDirect3DMaterial2_GetHandle(g_material, g_device, &handle) == D3D_OK)
            IDirect3DDevice2_SetLightState(g_device, D3DLIGHTSTATE_MATERIAL, handle);
    }

    IDirect3DDevice2_EnumTextureFormats(g_device, format_found, NULL);
    if (!g_format_found) return 0;
    /* Textures come after the device because their handles are bound to it. */
    if (!texture_create(&g_road) || !texture_create(&g_orb) || !texture_create(&g_banner)) return 0;
    paint_road();
    paint_orb(0);
    paint_banner(0);

    state(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
    state(D3DRENDERSTATE_TEXTUREPERSPECTIVE, TRUE);
    /* Without a depth buffer, overlap is right only because scene_draw draws back to front. */
    state(D3DRENDERSTATE_ZENABLE, FALSE);
    state(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
    /* Counter-clockwise triangles are culled; triangle() turns every one clockwise before drawing. */
    state(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
    state(D3DRENDERSTATE_DITHERENABLE, TRUE);
    state(D3DRENDERSTATE_TEXTUREMAG, D3DFILTER_LINEAR);
    state(D3DRENDERSTATE_TEXTUREMIN, D3DFILTER_LINEAR);
    /* Modulate multiplies texel and vertex colour, so white vertices show a texture unchanged. */
    state(D3DRENDERSTATE_TEXTUREMAPBLEND, D3DTBLEND_MODULATE);
    /* The fog colour comes from the course, so level_load must have run first. */
    state(D3DRENDERSTATE_FOGCOLOR, g_level.fog);
    /* No table fog: each vertex's specular alpha gives the fog, as fog_at computes it. */
    state(D3DRENDERSTATE_FOGTABLEMODE, D3DFOG_NONE);
    return 1;
}

/* Textures go first, then the material, the viewport (detached from the device before release),
   the device and Direct3D. Clearing the pointers makes a second call release nothing more. */
void scene_close(void) {
    texture_release(&g_banner);
    texture_release(&g_orb);
    texture_release(&g_road);
    if (g_material) IDirect3DMaterial2_Release(g_material);
    if (g_viewport) {
        if (g_device) IDirect3DDevice2_DeleteViewport(g_device, g_viewport);
        IDirect3DViewport2_Release(g_viewport);
    }
    if (g_device) IDirect3DDevice2_Release(g_device);
    if (g_d3d) IDirect3D2_Release(g_d3d);
    g_material = NULL;
    g_viewport = NULL;
    g_device = NULL;
    g_d3d = NULL;
}

/* ---- Drawing ---- */

static D3DTLVERTEX vertex(float x, float y, float rhw, DWORD colour, DWORD specular, float u, float v) {
    D3DTLVERTEX p;
    p.sx = x;
    p.sy = y;
    /* Depth is unused as there is no depth buffer; rhw still gives perspective-correct texturing. */
    p.sz = 0.0f;
    p.rhw = rhw;
    p.color = colour;
    p.specular = specular;
    p.tu = u;
    p.tv = v;
    return p;
}

/* One triangle, turned clockwise on the screen (Direct3D's front face) if it is not. */
static void triangle(D3DTLVERTEX a, D3DTLVERTEX b, D3DTLVERTEX c) {
    /* Twice the signed screen area; with y pointing down, a positive value means clockwise. A
       zero-area triangle is dropped. */
    float area = (b.sx - a.sx) * (c.sy - a.sy) - (b.sy - a.sy) * (c.sx - a.sx);
    if (area == 0.0f) return;
    D3DTLVERTEX fan[3] = {a, b, c};
    /* Swapping the last two vertices reverses the winding, so the culling never removes a scene
       triangle. */
    if (area < 0.0f) fan[1] = c, fan[2] = b;
    IDirect3DDevice2_DrawPrimitive(g_device, D3DPT_TRIANGLEFAN, D3DVT_TLVERTEX, fan, 3, D3DDP_WAIT);
}

/* A quadrilateral given corner by corner around its edge. */
static void quad(D3DTLVERTEX a, D3DTLVERTEX b, D3DTLVERTEX c, D3DTLVERTEX d) {
    /* Split along the a-c diagonal; triangle() orients each half on its own, so the corners may
       run either way round. */
    triangle(a, b, c);
    triangle(a, c, d);
}

static void screen_rect(float x0, float y0, float x1, float y1, DWORD top, DWORD bottom) {
    /* rhw 1 and full specular alpha: flat on the screen and never fogged, shaded from the top
       colour to the bottom colour. */
    quad(vertex(x0, y0, 1.0f, top, 0xFF000000, 0, 0), vertex(x1, y0, 1.0f, top, 0xFF000000, 0, 0),
         vertex(x1, y1, 1.0f, bottom, 0xFF000000, 0, 0), vertex(x0, y1, 1.0f, bottom, 0xFF000000, 0, 0));
}

static DWORD opaque(DWORD rgb) { return 0xFF000000 | rgb; }

/* Fog factor of a depth as the specular colour: alpha 255 is clear, 0 is all fog. */
static DWORD fog_at(float z) {
    /* Linear between the two depths: z = 33 gives 255 * 25 / 50 = 127, alpha 0x7F. */
    if (z <= FOG_NEAR) return 0xFF000000;
    if (z >= FOG_FAR) return 0;
    int a = (int)(255.0f * (FOG_FAR - z) / (FOG_FAR - FOG_NEAR));
    return (DWORD)a << 24;
}

/* One edge across the road, where two segments meet, as the camera sees it. */
struct edge {
    /* Depth in segments ahead of the camera, its reciprocal and the screen row of the edge. */
    float z, rhw, y;
    float centre;   /* screen x of the road's centre */
    float scale;    /* pixels per road half-width */
    DWORD fog;
};

/* Edge i lies i + 1 - frac segments ahead; project_road fills them each frame before every drawing
   step reads them. */
static struct edge g_edges[DRAW_SEGMENTS + 1];

static void project_road(const struct race* r) {
    /* frac is how far the camera is into its segment: position 1000 gives base 3 and frac 232 /
       256. */
    float frac = (float)(r->position % SEGMENT_UNITS) / SEGMENT_UNITS;
    int base = r->position / SEGMENT_UNITS;
    float player = (float)r->x / ROAD_HALF;
    float x = 0.0f, dx = 0.0f;
    for (int i = 0; i <= DRAW_SEGMENTS; i++) {
        struct edge* e = &g_edges[i];
        e->z = (float)(i + 1) - frac;
        /* The nearest edge can come within a fraction of a segment; clamping at 0.5 caps its scale
           at 640 pixels per half-width. */
        if (e->z < 0.5f) e->z = 0.5f;
        /* Bends add up into a slope dx and the slope into an offset x, so a steady bend curves the
           road more and more with distance. */
        dx += (float)track_bend(base + i) / 4096.0f;
        x += dx;
        e->rhw = 1.0f / e->z;
        e->scale = FOCAL * e->rhw;
        /* With the camera one half-width up, the edge at z = 2 lies at row 360 and at z = 60 near
           row 205, closing on the horizon at 200. */
        e->y = HORIZON + CAMERA_H * e->scale;
        /* The player's lateral position moves the road the other way: at x = 512 the centre sits
           0.5 * scale pixels left of the screen's middle. */
        e->centre = SCREEN_W / 2 + (x - player) * e->scale;
        e->fog = fog_at(e->z);
    }
}

/* A band across the road between two edges, from lateral offset a to b (in half-widths). */
static void road_band(const struct edge* nearer, const struct edge* farther, float a, float b, DWORD colour,
                      float u0, float u1) {
    /* The farther edge takes the top of the texture and the nearer the bottom, so each band shows
       it once from top to bottom. */
    quad(vertex(farther->centre + a * farther->scale, farther->y, farther->rhw, colour, farther->fog, u0, TEX_LO),
         vertex(farther->centre + b * farther->scale, farther->y, farther->rhw, colour, farther->fog, u1, TEX_LO),
         vertex(nearer->centre + b * nearer->scale, nearer->y, nearer->rhw, colour, nearer->fog, u1, TEX_HI),
         vertex(nearer->centre + a * nearer->scale, nearer->y, nearer->rhw, colour, nearer->fog, u0, TEX_HI));
}

static void draw_sky(const struct race* r) {
    /* The gradient reaches one row below the horizon so no gap shows between sky and ground. */
    screen_rect(0, 0, SCREEN_W, HORIZON + 1, opaque(g_level.sky_top), opaque(g_level.sky_horizon));
    int shift = r->hills;
    DWORD hills = opaque(g_level.hills);
    for (int x = 0; x < SCREEN_W; x += 64) {
        /* Heights are two sines of the column shifted by r->hills, between -2 and 50 pixels; both
           ends of each 64-pixel strip use the same formula, so neighbouring strips meet. */
        int h0 = 24 + 18 * sin4096((x + shift) / 3) / 4096 + 8 * sin4096((x + shift) * 3 / 4 + 30) / 4096;
        int h1 = 24 + 18 * sin4096((x + 64 + shift) / 3) / 4096 + 8 * sin4096((x + 64 + shift) * 3 / 4 + 30) / 4096;
        quad(vertex((float)x, HORIZON - h0, 1.0f, hills, 0xFF000000, 0, 0),
             vertex((float)x + 64, HORIZON - h1, 1.0f, hills, 0xFF000000, 0, 0),
             vertex((float)x + 64, HORIZON + 1, 1.0f, hills, 0xFF000000, 0, 0),
             vertex((float)x, HORIZON + 1, 1.0f, hills, 0xFF000000, 0, 0));
    }
}

static void ground_strip(const struct edge* nearer, const struct edge* farther, DWORD colour) {
    quad(vertex(0, farther->y, farther->rhw, colour, farther->fog, 0, 0),
         vertex(SCREEN_W, farther->y, farther->rhw, colour, farther->fog, 0, 0),
         vertex(SCREEN_W, nearer->y, nearer->rhw, colour, nearer->fog, 0, 0),
         vertex(0, nearer->y, nearer->rhw, colour, nearer->fog, 0, 0));
}

/* Grass and kerbs change colour every few segments: each run of one colour is drawn as one
 * band, far to near. Segment base + i + 1 lies between edges i and i + 1. */
static void draw_ground(const struct race* r) {
    int base = r->position / SEGMENT_UNITS;
    /* The ground between the horizon and the farthest segment, all in fog. */
    const struct edge* last = &g_edges[DRAW_SEGMENTS];
    DWORD far_grass = opaque(g_level.grass[0]);
    /* Specular 0 fogs it fully; it reaches from the horizon to one row below the farthest edge. */
    quad(vertex(0, HORIZON, last->rhw, far_grass, 0, 0, 0), vertex(SCREEN_W, HORIZON, last->rhw, far_grass, 0, 0, 0),
         vertex(SCREEN_W, last->y + 1, last->rhw, far_grass, 0, 0, 0), vertex(0, last->y + 1, last->rhw, far_grass, 0, 0, 0));
    for (int i = DRAW_SEGMENTS - 1, run = DRAW_SEGMENTS; i >= 0; i--) {
        int n = base + i + 1;
        /* The grass index (n / 3) & 1 changes every three segments. A segment matching the next
           nearer one extends the run; where they differ, or at i = 0, edges i to run are drawn as
           one strip. With base 0 the strips break at n = 3, 6, 9..., so edges 2 to 5 hold segments
           3 to 5 in the second grass colour. */
        if (i > 0 && ((n - 1) / 3 & 1) == (n / 3 & 1)) continue;
        ground_strip(&g_edges[i], &g_edges[run], opaque(g_level.grass[(n / 3) & 1]));
        run = i;
    }
    for (int i = DRAW_SEGMENTS - 1, run = DRAW_SEGMENTS; i >= 0; i--) {
        int n = base + i + 1;
        /* Same runs for the kerbs, alternating every two segments, from 1 to 1.15 half-widths on
           each side. The texture handle is still 0 here, so they are flat colour. */
        if (i > 0 && ((n - 1) / 2 & 1) == (n / 2 & 1)) continue;
        DWORD kerb = opaque(g_level.rumble[(n / 2) & 1]);
        road_band(&g_edges[i], &g_edges[run], -1.15f, -1.0f, kerb, 0, 0);
        road_band(&g_edges[i], &g_edges[run], 1.0f, 1.15f, kerb, 0, 0);
        run = i;
    }
}

static void draw_road(void) {
    /* One band per segment, far to near, in white so the modulated texture keeps its colours. */
    for (int i = DRAW_SEGMENTS - 1; i >= 0; i--)
        road_band(&g_edges[i], &g_edges[i + 1], -1.0f, 1.0f, 0xFFFFFFFF, TEX_LO, TEX_HI);
}

static void billboard(float cx, float cy, float half, float rhw, DWORD fog, DWORD colour) {
    quad(vertex(cx - half, cy - half, rhw, colour, fog, TEX_LO, TEX_LO),
         vertex(cx + half, cy - half, rhw, colour, fog, TEX_HI, TEX_LO),
         vertex(cx + half, cy + half, rhw, colour, fog, TEX_HI, TEX_HI),
         vertex(cx - half, cy + half, rhw, colour, fog, TEX_LO, TEX_HI));
}

static void draw_block(const struct edge* e, float x, float depth_scale) {
    float half = 0.28f * e->scale, height = 0.5f * e->scale;
    /* back is the top face's half-width at the next edge, narrowed by the ratio of the scales and
       raised by 0.4 of itself to suggest depth. */
    float back = half * depth_scale;
    DWORD front = opaque(0xC02020), top = opaque(0xF06040);
    quad(vertex(x - half, e->y - height, e->rhw, front, e->fog, 0, 0), vertex(x + half, e->y - height, e->rhw, front, e->fog, 0, 0),
         vertex(x + half, e->y, e->rhw, front, e->fog, 0, 0), vertex(x - half, e->y, e->rhw, front, e->fog, 0, 0));
    quad(vertex(x - back, e->y - height - back * 0.4f, e->rhw, top, e->fog, 0, 0),
         vertex(x + back, e->y - height - back * 0.4f, e->rhw, top, e->fog, 0, 0),
         vertex(x + half, e->y - height, e->rhw, top, e->fog, 0, 0), vertex(x - half, e->y - height, e->rhw, top, e->fog, 0, 0));
}

/* Orbs, blocks and the finish gantry, far to near. */
static void draw_items(const struct race* r) {
    int base = r->position / SEGMENT_UNITS;
    /* Segment base + i is drawn at edge i; edge 0, the nearest, gets no items. */
    for (int i = DRAW_SEGMENTS - 1; i >= 1; i--) {
        int n = base + i;
        int s = n % g_level.segments;
        /* The same lap pass_items stores in taken, so a taken item vanishes only for the rest of
           that lap. */
        int lap = n / g_level.segments;
        const struct edge* e = &g_edges[i];
        if (s == 0) {
            /* Finish gantry: two posts and the banner between them. */
            state(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
            state(D3DRENDERSTATE_TEXTUREHANDLE, 0);
            float post = 0.08f * e->scale, top = e->y - 1.7f * e->scale;
            for (int side = -1; side <= 1; side += 2) {
                float x = e->centre + side * 1.3f * e->scale;
                quad(vertex(x - post, top, e->rhw, opaque(0xD0D0D0), e->fog, 0, 0),
                     vertex(x + post, top, e->rhw, opaque(0xD0D0D0), e->fog, 0, 0),
                     vertex(x + post, e->y, e->rhw, opaque(0x808080), e->fog, 0, 0),
                     vertex(x - post, e->y, e->rhw, opaque(0x808080), e->fog, 0, 0));
            }
            /* Blending is still off from the posts; ONE and ZERO also reset the factors an orb
               changes. */
            state(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
            state(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO);
            state(D3DRENDERSTATE_TEXTUREHANDLE, g_banner.handle);
            float left = e->centre - 1.3f * e->scale, right = e->centre + 1.3f * e->scale;
            /* The banner spans 1.3 half-widths each side, from 1.25 to 1.7 half-widths above the
               road. */
            float bottom = e->y - 1.25f * e->scale;
            quad(vertex(left, top, e->rhw, 0xFFFFFFFF, e->fog, TEX_LO, TEX_LO),
                 vertex(right, top, e->rhw, 0xFFFFFFFF, e->fog, TEX_HI, TEX_LO),
                 vertex(right, bottom, e->rhw, 0xFFFFFFFF, e->fog, TEX_HI, TEX_HI),
                 vertex(left, bottom, e->rhw, 0xFFFFFFFF, e->fog, TEX_LO, TEX_HI));
        }
        for (int k = 0; k < g_level.item_count; k++) {
            const struct item* it = &g_level.items[k];
            if (it->segment != s || r->taken[k] == lap) continue;
            /* 0.6 half-widths, the lane offset pass_items uses for catching items. */
            float x = e->centre + it->lane * 0.6f * e->scale;
            if (it->kind == ITEM_ORB) {
                state(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
                state(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
                state(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
                state(D3DRENDERSTATE_TEXTUREHANDLE, g_orb.handle);
                /* The orb floats 0.45 half-widths above the road, 0.3 half-widths from centre to
                   side; its black texels stay transparent. */
                billboard(x, e->y - 0.45f * e->scale, 0.3f * e->scale, e->rhw, e->fog, 0xFFFFFFFF);
            } else {
                state(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
                state(D3DRENDERSTATE_TEXTUREHANDLE, 0);
                draw_block(e, x, g_edges[i + 1].scale / e->scale);
            }
        }
    }
}

/* The player's ship, in screen space at the bottom of the picture, with its shadow and a
 * flickering exhaust. */
static void draw_ship(const struct race* r, int frame) {
    /* Steering tilts the wings 10 pixels: steering right lowers the left wing and raises the
       right. */
    float cx = SCREEN_W / 2, tilt = 10.0f * r->steer;
    D3DTLVERTEX nose = vertex(cx, 372, 1.0f, opaque(0xE0E8FF), 0xFF000000, 0, 0);
    D3DTLVERTEX left = vertex(cx - 44, 448 + tilt, 1.0f, opaque(0x5070C0), 0xFF000000, 0, 0);
    D3DTLVERTEX right = vertex(cx + 44, 448 - tilt, 1.0f, opaque(0x5070C0), 0xFF000000, 0, 0);
    D3DTLVERTEX tail = vertex(cx, 440, 1.0f, opaque(0x203060), 0xFF000000, 0, 0);

    state(D3DRENDERSTATE_TEXTUREHANDLE, 0);
    state(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    state(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    state(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    /* Alpha 0x70 with source-alpha blending darkens the ground under the ship by about 44 percent. */
    quad(vertex(cx - 50, 456, 1.0f, 0x70000000, 0xFF000000, 0, 0), vertex(cx + 50, 456, 1.0f, 0x70000000, 0xFF000000, 0, 0),
         vertex(cx + 40, 472, 1.0f, 0x70000000, 0xFF000000, 0, 0), vertex(cx - 40, 472, 1.0f, 0x70000000, 0xFF000000, 0, 0));

    state(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
    triangle(nose, left, tail);
    triangle(nose, tail, right);
    triangle(vertex(cx - 6, 400, 1.0f, opaque(0x102040), 0xFF000000, 0, 0),
             vertex(cx + 6, 400, 1.0f, opaque(0x102040), 0xFF000000, 0, 0),
             vertex(cx, 384, 1.0f, opaque(0x80C0FF), 0xFF000000, 0, 0));

    /* Exhaust: added onto the picture, longer with speed. */
    float flame = 8.0f + r->speed / 10 + (frame & 3) * 3;
    state(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    state(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    /* Additive blending, so the flame only brightens what lies beneath. */
    state(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
    for (int side = -1; side <= 1; side += 2) {
        float x = cx + side * 16;
        triangle(vertex(x - 7, 444, 1.0f, opaque(0xFFC040), 0xFF000000, 0, 0),
                 vertex(x + 7, 444, 1.0f, opaque(0xFFC040), 0xFF000000, 0, 0),
                 vertex(x, 444 + flame, 1.0f, opaque(0x802000), 0xFF000000, 0, 0));
    }
}

void scene_draw(const struct race* r, int frame) {
    /* Animated textures change here and reach the device when next used. */
    if (frame % 4 == 0) paint_orb(frame);
    if (frame % 2 == 0) paint_banner(frame);
    /* A lost road texture is restored and repainted here; the orb and banner get repainted on
       their own schedule. */
    if (IDirectDrawSurface_IsLost(g_road.surface) == DDERR_SURFACELOST) {
        IDirectDrawSurface_Restore(g_road.surface);
        paint_road();
    }

    project_road(r);
    IDirect3DDevice2_BeginScene(g_device);
    /* Every state the sky needs is set afresh, whatever the last frame left: no fog, no blending,
       no texture. */
    state(D3DRENDERSTATE_FOGENABLE, FALSE);
    state(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
    state(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    state(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO);
    state(D3DRENDERSTATE_TEXTUREHANDLE, 0);
    draw_sky(r);

    /* Everything on the ground takes fog from its vertices' specular alpha. */
    state(D3DRENDERSTATE_FOGENABLE, TRUE);
    draw_ground(r);
    state(D3DRENDERSTATE_TEXTUREHANDLE, g_road.handle);
    draw_road();
    draw_items(r);

    /* The ship is drawn last in screen space, on top of everything and unfogged. */
    state(D3DRENDERSTATE_FOGENABLE, FALSE);
    draw_ship(r, frame);
    IDirect3DDevice2_EndScene(g_device);
}
