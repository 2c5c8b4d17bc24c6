/* The demo's program: window, message loop and the game thread that runs title and race. */
#include "demo.h"

HWND g_window;
HINSTANCE g_instance;

static int g_exit_code;

static const char CLASS_NAME[] = "QX-TLN V4";
static const char LEVEL_PATH[] = "Data\\Level1.DAT";
static const char SAVE_PATH[] = "Data\\BEST.SAV";
static const char LOG_PATH[] = "AUTOPLAY.LOG";

/* A frame the autoplay script freezes: its picture stays until Enter or Escape (at most a
 * minute of frames), so that a screenshot can be taken of a known moment. The log, written
 * now, tells when the freeze has begun. */
static int frozen(int frame) {
    if (!autoplay_freezes_at(frame)) return 0;
    log_line("frozen at frame %d", frame);
    log_store(LOG_PATH);
    return 1;
}

static int unfrozen(int frame, int waited) {
    input_poll(frame);
    return key_pressed(DIK_RETURN) || key_pressed(DIK_ESCAPE) || waited >= 3600;
}

/* The game draws through DirectDraw and reads the keyboard through DirectInput, so its window
 * needs no message of its own beyond the usual answers. */
static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE:
    case WM_ACTIVATEAPP:
    case WM_ACTIVATE:
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

/* The title screen: palette animation until Enter (or the script) starts the race; Esc ends
 * the demo. Returns 1 to race, 0 to end. */
static int run_title(int* frame) {
    if (!title_open()) return 0;
    int first = *frame;
    int race = 1;
    const char* ended = "script";
    for (;; (*frame)++) {
        input_poll(*frame);
        if (key_pressed(DIK_ESCAPE)) {
            race = 0;
            ended = key_real_frames(DIK_ESCAPE) ? "ESCAPE key" : "script ESCAPE";
            break;
        }
        if (key_pressed(DIK_RETURN)) {
            ended = key_real_frames(DIK_RETURN) ? "ENTER key" : "script ENTER";
            break;
        }
        if (g_autoplay.enabled && *frame - first >= g_autoplay.title_frames) break;
        title_present(*frame);
        if (frozen(*frame)) {
            for (int waited = 0; !unfrozen(*frame, waited); waited++) title_present(*frame);
        }
    }
    log_line("title frames %d ended by %s", *frame - first, ended);
    title_close();
    return race;
}

/* The race: 3D scene, overlay and sound until the time is up, Esc or the script ends it. */
static void run_race(int* frame) {
    static struct race r;
    if (!race_screen_open()) return;
    if (!scene_open()) {
        race_screen_close();
        return;
    }
    race_start(&r);
    sound_play(SFX_START);
    int first = *frame;
    const char* ended = "time";
    for (;; (*frame)++) {
        input_poll(*frame);
        if (!r.finished) {
            if (key_pressed(DIK_ESCAPE)) {
                ended = key_real_frames(DIK_ESCAPE) ? "ESCAPE key" : "script ESCAPE";
                r.finished = 1;
            } else if (g_autoplay.enabled && *frame - first >= g_autoplay.race_frames) {
                ended = "script";
                r.finished = 1;
            } else if (!g_autoplay.enabled && race_seconds_left(&r) <= 0) {
                r.finished = 1;
            }
            if (r.finished) {
                log_line("race frames %d ended by %s", *frame - first, ended);
                r.new_best = r.score > g_save.best;
                if (r.new_best) g_save.best = r.score;
                g_save.races++;
                guest_format(r.message, sizeof r.message, r.new_best ? "NEW BEST!" : "FINISHED");
                r.message_frames = g_autoplay.enabled ? g_autoplay.result_frames : 180;
            }
        } else if (r.message_frames <= 0 || (!g_autoplay.enabled && key_pressed(DIK_RETURN))) {
            break;
        }
        race_step(&r);
        scene_draw(&r, *frame);
        hud_draw(&r, *frame);
        IDirectDrawSurface_Flip(g_primary, NULL, DDFLIP_WAIT);
        if (frozen(*frame)) {
            for (int waited = 0; !unfrozen(*frame, waited); waited++) {
                scene_draw(&r, *frame);
                hud_draw(&r, *frame);
                IDirectDrawSurface_Flip(g_primary, NULL, DDFLIP_WAIT);
            }
        }
    }
    log_line("orbs %d crashes %d laps %d", r.orbs, r.crashes, r.lap);
    log_line("player x from %d to %d", r.x_min, r.x_max);
    log_line("score %d best %d races %d", r.score, g_save.best, g_save.races);
    scene_close();
    race_screen_close();
}

static DWORD WINAPI game_thread(LPVOID parameter) {
    (void)parameter;
    autoplay_load("autoplay.txt");
    if (!level_load(LEVEL_PATH)) {
        MessageBoxA(g_window, "The course Data\\Level1.DAT is missing or damaged.", "Vantor Cup", MB_OK);
        g_exit_code = 2;
        return 0;
    }
    save_load(SAVE_PATH);
    log_line("course '%s' segments %d items %d best %d", g_level.name, g_level.segments,
             g_level.item_count, g_save.best);
    if (!video_open()) {
        MessageBoxA(g_window, "DirectDraw could not be started.", "Vantor Cup", MB_OK);
        g_exit_code = 3;
        return 0;
    }
    input_open();
    sound_open();

    /* Title and race take turns until Escape on the title; a script plays one race. */
    int frame = 0;
    while (run_title(&frame)) {
        run_race(&frame);
        if (!save_store(SAVE_PATH)) log_line("save file could not be written");
        if (g_autoplay.enabled) break;
    }

    sound_close();
    input_close();
    video_close();
    log_line("keys seen from the keyboard: enter %d escape %d left %d right %d up %d down %d",
             key_real_frames(DIK_RETURN), key_real_frames(DIK_ESCAPE), key_real_frames(DIK_LEFT),
             key_real_frames(DIK_RIGHT), key_real_frames(DIK_UP), key_real_frames(DIK_DOWN));
    log_line("frames %d", frame);
    if (g_autoplay.enabled) log_store(LOG_PATH);
    return 0;
}

static int demo_main(HINSTANCE instance) {
    g_instance = instance;
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_procedure;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, "VANTOR");
    wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    wc.lpszClassName = CLASS_NAME;
    if (!RegisterClassA(&wc)) return 1;

    g_window = CreateWindowExA(WS_EX_TOPMOST, CLASS_NAME, "Vantor Cup", WS_POPUP | WS_VISIBLE, 0, 0,
                               GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), NULL, NULL,
                               instance, NULL);
    if (!g_window) return 1;
    ShowWindow(g_window, SW_SHOWNORMAL);
    UpdateWindow(g_window);
    SetFocus(g_window);
    SetCursor(NULL);

    DWORD thread_id;
    HANDLE thread = CreateThread(NULL, 0, game_thread, NULL, 0, &thread_id);
    if (!thread) return 1;

    /* The game runs while we wait for messages; the loop ends when the game has ended. */
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) DispatchMessageA(&msg);
    CloseHandle(thread);
    return g_exit_code;
}

int _start(void) {
    ExitProcess((UINT)demo_main(GetModuleHandleA(NULL)));
    return 0;
}
