/* The rules of the race, one step per frame: steering, speed, curves, orbs, blocks, laps and
 * the score. Everything counts in frames, so a script of key presses always plays the same. */
#include "demo.h"

#define SPEED_MAX 200
#define SPEED_CRUISE 80
#define SPEED_OFFROAD 60
#define SPEED_CRASH 20

/* Maps a segment of any lap, even a negative one, into 0..segments - 1 and returns the bend of the
   first curve covering it: with 200 segments, segment 450 reads segment 50 and -1 reads 199. */
int track_bend(int segment) {
    int s = segment % g_level.segments;
    if (s < 0) s += g_level.segments;
    for (int i = 0; i < g_level.curve_count; i++) {
        if (s >= g_level.curves[i].first && s <= g_level.curves[i].last) return g_level.curves[i].bend;
    }
    return 0;
}

static void say(struct race* r, const char* text, int frames) {
    guest_format(r->message, sizeof r->message, "%s", text);
    r->message_frames = frames;
}

void race_start(struct race* r) {
    memset(r, 0, sizeof *r);
    /* -1 means not taken in any lap, as laps count from 0. */
    for (int i = 0; i < MAX_ITEMS; i++) r->taken[i] = -1;
    r->speed = SPEED_CRUISE;
    say(r, "GO!", 60);
}

/* Sixty frames make a second: with a 90-second limit, frame 600 leaves 80. The result goes
   negative past the limit; hud_draw shows 0 then. */
int race_seconds_left(const struct race* r) { return g_level.time_limit - r->frame / 60; }

/* Checks the items passed between two track positions. */
static void pass_items(struct race* r, int before, int after) {
    int lap_units = g_level.segments * SEGMENT_UNITS;
    for (int i = 0; i < g_level.item_count; i++) {
        const struct item* it = &g_level.items[i];
        /* Each item lies half a segment into its segment in the lap holding before, or in the next
           lap if that point is already passed. With 200 segments, an item at segment 10 and before
           = 60000: lap 1, at = 51200 + 2560 + 128 = 53888, not past before, so at becomes 105088
           in lap 2. */
        int lap = before / lap_units;
        int at = lap * lap_units + it->segment * SEGMENT_UNITS + SEGMENT_UNITS / 2;
        if (at <= before) at += lap_units, lap++;
        /* Items not reached in this step, or already taken in that lap, are skipped, so each item
           counts at most once per lap. */
        if (at > after || r->taken[i] == lap) continue;
        /* Lanes sit 614 units, 0.6 half-widths, from the centre; orbs catch within 320 units and
           blocks within 360. An item missed sideways stays untaken and counts again next lap. */
        int distance = r->x - it->lane * (ROAD_HALF * 6 / 10);
        if (distance < 0) distance = -distance;
        if (it->kind == ITEM_ORB && distance < 320) {
            r->taken[i] = lap;
            r->orbs++;
            r->score += 100;
            say(r, "+100", 40);
            sound_play(SFX_ORB);
        } else if (it->kind == ITEM_BLOCK && distance < 360) {
            r->taken[i] = lap;
            r->crashes++;
            r->speed = SPEED_CRASH;
            say(r, "CRASH!", 50);
            sound_play(SFX_CRASH);
        }
    }
}

void race_step(struct race* r) {
    r->frame++;
    if (r->message_frames > 0) r->message_frames--;
    if (r->finished) {
        /* Coast to a stop behind the finish message. */
        r->speed = r->speed > 4 ? r->speed - 4 : 0;
        r->position += r->speed;
        return;
    }
    /* Speed: up accelerates, down brakes, otherwise back towards cruising speed. */
    if (key_down(DIK_UP)) r->speed += 3;
    else if (key_down(DIK_DOWN)) r->speed -= 6;
    else if (r->speed > SPEED_CRUISE) r->speed -= 1;
    else if (r->speed < SPEED_CRUISE) r->speed += 2;
    /* Off the road the top speed falls to 60, dropping at most 8 a frame: from 200 it takes 18
       frames to reach 60. */
    int limit = r->x > ROAD_HALF || r->x < -ROAD_HALF ? SPEED_OFFROAD : SPEED_MAX;
    if (r->speed > limit) r->speed = r->speed - 8 > limit ? r->speed - 8 : limit;
    if (r->speed < 10) r->speed = 10;

    /* Steering against the pull of the curve. */
    r->steer = key_down(DIK_RIGHT) - key_down(DIK_LEFT);
    /* Steering is quicker at speed, 20 + 80 / 6 = 33 units a frame when cruising; the curve then
       shifts x by bend * speed / 1024, e.g. 20 units a frame for a bend of 256 at speed 80. x is
       kept within 1638 units, 1.6 half-widths, of the centre. */
    r->x += r->steer * (20 + r->speed / 6);
    r->x -= track_bend(r->position / SEGMENT_UNITS) * r->speed / 1024;
    if (r->x > ROAD_HALF * 8 / 5) r->x = ROAD_HALF * 8 / 5;
    if (r->x < -ROAD_HALF * 8 / 5) r->x = -ROAD_HALF * 8 / 5;
    if (r->x < r->x_min) r->x_min = r->x;
    if (r->x > r->x_max) r->x_max = r->x;

    /* The hills slide by half the curve's sideways push, so they drift as the road turns. */
    r->hills += track_bend(r->position / SEGMENT_UNITS) * r->speed / 2048;
    int before = r->position;
    r->position += r->speed;
    pass_items(r, before, r->position);
    /* Distance points: speed / 64 a frame, 1 when cruising at 80 and 3 at 200. */
    r->score += r->speed / 64;

    /* position only grows and never wraps, so the lap rises by one at each crossing of the finish. */
    int lap = r->position / (g_level.segments * SEGMENT_UNITS);
    if (lap != r->lap) {
        r->lap = lap;
        r->score += 500;
        char text[24];
        guest_format(text, sizeof text, "LAP %d", lap + 1);
        say(r, text, 90);
        sound_play(SFX_LAP);
    }
}
