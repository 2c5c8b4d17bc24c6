/* The demo's files: the course (read), the autoplay script (read when present), the save file
 * with the best score (read and written) and the autoplay log (written). All are small text
 * files named by Windows paths; the platform finds them whatever their letter case. */
#include "demo.h"

struct level g_level;
struct autoplay g_autoplay;
struct save g_save;

/* Shared by every loader: each read_text call overwrites it, so a loader must finish parsing
   before the next file is read. It holds at most 16383 bytes of text plus the terminator. */
static char g_text[16384];

/* Reads a whole text file into g_text; returns its length, or -1 when it cannot be read. */
static int read_text(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return -1;
    DWORD size = GetFileSize(file, NULL);
    /* Longer files are cut to 16383 bytes so the terminator written below always fits; the loaders
       then see only the start of such a file. */
    if (size >= sizeof g_text) size = sizeof g_text - 1;
    DWORD got = 0;
    /* An empty file skips ReadFile, and a failed read counts as zero bytes, so the caller gets an
       empty text and 0 rather than -1. */
    if (size && !ReadFile(file, g_text, size, &got, NULL)) got = 0;
    CloseHandle(file);
    g_text[got] = '\0';
    return (int)got;
}

/* Replaces any existing file (CREATE_ALWAYS) and reports success only when every byte of text was
   written. */
static int write_text(const char* path, const char* text, int length) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    BOOL done = WriteFile(file, text, (DWORD)length, &written, NULL);
    CloseHandle(file);
    return done && written == (DWORD)length;
}

/* A cursor over the lines and words of g_text. */
struct reader {
    const char* p;
};

static int is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

/* Moves to the next line that is not empty or a comment; returns 0 at the end. */
static int next_line(struct reader* r, int first) {
    /* With first set, the cursor is still at the start of the text, which is itself a line start,
       so nothing is skipped. */
    if (!first) {
        while (*r->p && *r->p != '\n') r->p++;
        if (*r->p) r->p++;
    }
    for (;;) {
        while (is_space(*r->p)) r->p++;
        /* Only a '#' that is the first non-blank character makes a comment line; a '#' after a
           word is read as part of the line. */
        if (*r->p == '#') {
            while (*r->p && *r->p != '\n') r->p++;
        }
        if (*r->p == '\n') {
            r->p++;
            continue;
        }
        /* The cursor now rests on the first character of a line with content; the result is 0 only
           at the terminator. */
        return *r->p != '\0';
    }
}

/* Copies the next word of the line into out (upper case); returns its length. */
static int next_word(struct reader* r, char* out, int size) {
    while (is_space(*r->p)) r->p++;
    int n = 0;
    while (*r->p && *r->p != '\n' && !is_space(*r->p)) {
        char c = *r->p++;
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        /* Upper-casing makes keywords and hex digits case-insensitive. A word longer than size - 1
           is cut short in out but still consumed whole, so the next word starts after it. */
        if (n < size - 1) out[n++] = c;
    }
    out[n] = '\0';
    return n;
}

/* The rest of the line, trimmed, in upper case. */
static void rest_of_line(struct reader* r, char* out, int size) {
    while (is_space(*r->p)) r->p++;
    int n = 0;
    while (*r->p && *r->p != '\n') {
        char c = *r->p++;
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (n < size - 1) out[n++] = c;
    }
    while (n > 0 && is_space(out[n - 1])) n--;
    out[n] = '\0';
}

/* Parses a number in base 10 (optionally signed) or 16; returns 0 when the word is none. */
static int parse_number(const char* word, int base, int* value) {
    int sign = 1;
    /* A minus sign is accepted only in base 10: "-40" gives -40 in base 10 but fails at the '-' in
       base 16. */
    if (*word == '-' && base == 10) sign = -1, word++;
    if (!*word) return 0;
    unsigned v = 0;
    for (; *word; word++) {
        int digit;
        if (*word >= '0' && *word <= '9') digit = *word - '0';
        else if (base == 16 && *word >= 'A' && *word <= 'F') digit = *word - 'A' + 10;
        else return 0;
        /* Only upper-case hex letters count, which is what next_word produces; *value is left
           untouched unless every character is a digit of the base. */
        v = v * (unsigned)base + (unsigned)digit;
    }
    *value = sign * (int)v;
    return 1;
}

/* Reads count numbers from the current line and fails at the first missing or malformed one, so an
   incomplete line sets nothing in the loaders, though some entries of values may already have been
   overwritten. */
static int read_numbers(struct reader* r, int base, int* values, int count) {
    char word[16];
    for (int i = 0; i < count; i++) {
        if (!next_word(r, word, sizeof word) || !parse_number(word, base, &values[i])) return 0;
    }
    return 1;
}

int level_load(const char* path) {
    /* Zeroing first gives every colour and count a default of 0 for keywords the file leaves out,
       and resets the counts on a reload. */
    memset(&g_level, 0, sizeof g_level);
    if (read_text(path) < 0) return 0;
    struct reader r = {g_text};
    char word[16];
    int v[3];
    /* Each line is one keyword and its arguments; unknown keywords and lines whose numbers don't
       parse are skipped. A repeated keyword keeps its last value, except CURVE, ORB and BLOCK,
       which append. */
    for (int first = 1; next_line(&r, first); first = 0) {
        next_word(&r, word, sizeof word);
        if (!strcmp(word, "NAME")) {
            rest_of_line(&r, g_level.name, sizeof g_level.name);
        } else if (!strcmp(word, "LENGTH") && read_numbers(&r, 10, v, 1)) {
            g_level.segments = v[0];
        } else if (!strcmp(word, "TIME") && read_numbers(&r, 10, v, 1)) {
            g_level.time_limit = v[0];
        } else if (!strcmp(word, "SKY") && read_numbers(&r, 16, v, 2)) {
            g_level.sky_top = (DWORD)v[0], g_level.sky_horizon = (DWORD)v[1];
        } else if (!strcmp(word, "FOG") && read_numbers(&r, 16, v, 1)) {
            g_level.fog = (DWORD)v[0];
        } else if (!strcmp(word, "GRASS") && read_numbers(&r, 16, v, 2)) {
            g_level.grass[0] = (DWORD)v[0], g_level.grass[1] = (DWORD)v[1];
        } else if (!strcmp(word, "RUMBLE") && read_numbers(&r, 16, v, 2)) {
            g_level.rumble[0] = (DWORD)v[0], g_level.rumble[1] = (DWORD)v[1];
        } else if (!strcmp(word, "HILLS") && read_numbers(&r, 16, v, 1)) {
            g_level.hills = (DWORD)v[0];
        } else if (!strcmp(word, "CURVE") && read_numbers(&r, 10, v, 3)) {
            /* Curves beyond MAX_CURVES are dropped. track_bend uses the first listed curve that
               covers a segment, so the order matters where curves overlap. */
            if (g_level.curve_count < MAX_CURVES) {
                struct curve* c = &g_level.curves[g_level.curve_count++];
                c->first = v[0], c->last = v[1], c->bend = v[2];
            }
        } else if ((!strcmp(word, "ORB") || !strcmp(word, "BLOCK")) && read_numbers(&r, 10, v, 2)) {
            /* Items beyond MAX_ITEMS, or with a lane outside -1..1, are dropped. The kind comes
               from the keyword's first letter, 'O' for ORB. */
            if (g_level.item_count < MAX_ITEMS && v[1] >= -1 && v[1] <= 1) {
                struct item* it = &g_level.items[g_level.item_count++];
                it->segment = v[0], it->lane = v[1];
                it->kind = word[0] == 'O' ? ITEM_ORB : ITEM_BLOCK;
            }
        }
    }
    /* A course without a name or a time still loads, with these defaults. */
    if (!g_level.name[0]) guest_format(g_level.name, sizeof g_level.name, "UNNAMED COURSE");
    if (g_level.time_limit <= 0) g_level.time_limit = 90;
    /* A course needs room for the visible stretch of road. */
    return g_level.segments >= 100;
}

/* The key names a KEY line of the script may use, compared with the upper-cased word. */
static const struct {
    const char* name;
    BYTE dik;
} KEY_NAMES[] = {
    {"LEFT", DIK_LEFT}, {"RIGHT", DIK_RIGHT}, {"UP", DIK_UP}, {"DOWN", DIK_DOWN},
    {"ENTER", DIK_RETURN}, {"ESCAPE", DIK_ESCAPE},
};

void autoplay_load(const char* path) {
    memset(&g_autoplay, 0, sizeof g_autoplay);
    if (read_text(path) < 0) return;
    /* The file's presence alone turns autoplay on; these defaults apply to any setting the script
       leaves out. */
    g_autoplay.enabled = 1;
    g_autoplay.title_frames = 60;
    g_autoplay.race_frames = 300;
    g_autoplay.result_frames = 30;
    struct reader r = {g_text};
    char word[16], key[16];
    int v[2];
    for (int first = 1; next_line(&r, first); first = 0) {
        next_word(&r, word, sizeof word);
        if (!strcmp(word, "TITLE") && read_numbers(&r, 10, v, 1)) {
            g_autoplay.title_frames = v[0];
        } else if (!strcmp(word, "RACE") && read_numbers(&r, 10, v, 1)) {
            g_autoplay.race_frames = v[0];
        } else if (!strcmp(word, "RESULT") && read_numbers(&r, 10, v, 1)) {
            g_autoplay.result_frames = v[0];
        } else if (!strcmp(word, "FREEZE") && read_numbers(&r, 10, v, 1)) {
            if (g_autoplay.freeze_count < MAX_FREEZES) g_autoplay.freezes[g_autoplay.freeze_count++] = v[0];
        } else if (!strcmp(word, "KEY") && next_word(&r, key, sizeof key) && read_numbers(&r, 10, v, 2)) {
            for (unsigned i = 0; i < sizeof KEY_NAMES / sizeof KEY_NAMES[0]; i++) {
                if (strcmp(key, KEY_NAMES[i].name) || g_autoplay.key_count >= MAX_SCRIPT_KEYS) continue;
                g_autoplay.keys[g_autoplay.key_count].dik = KEY_NAMES[i].dik;
                g_autoplay.keys[g_autoplay.key_count].first = v[0];
                g_autoplay.keys[g_autoplay.key_count].count = v[1];
                g_autoplay.key_count++;
            }
        }
    }
}

/* Linear search over the listed frames; a frame listed twice still gives 1. */
int autoplay_freezes_at(int frame) {
    for (int i = 0; i < g_autoplay.freeze_count; i++) {
        if (g_autoplay.freezes[i] == frame) return 1;
    }
    return 0;
}

void save_load(const char* path) {
    /* A missing save file leaves both values at 0. */
    g_save.best = 0;
    g_save.races = 0;
    if (read_text(path) < 0) return;
    struct reader r = {g_text};
    char word[16];
    int v;
    for (int first = 1; next_line(&r, first); first = 0) {
        next_word(&r, word, sizeof word);
        /* Negative values are ignored, keeping the value from an earlier line or 0. */
        if (!strcmp(word, "BEST") && read_numbers(&r, 10, &v, 1) && v >= 0) g_save.best = v;
        if (!strcmp(word, "RACES") && read_numbers(&r, 10, &v, 1) && v >= 0) g_save.races = v;
    }
}

int save_store(const char* path) {
    char text[96];
    /* Written in the keyword format save_load reads, with a leading comment line that next_line
       skips. */
    int n = guest_format(text, sizeof text, "# Vantor Cup demo\r\nBEST %d\r\nRACES %d\r\n", g_save.best,
                         g_save.races);
    return write_text(path, text, n);
}

/* Lines gather here during the run and are written in one piece by log_store; once it is full,
   further lines are dropped. */
static char g_log[4096];
static int g_log_length;

void log_line(const char* format, ...) {
    int room = (int)sizeof g_log - g_log_length;
    /* Fewer than three free bytes can't hold even an empty line with its CR LF, so the line is
       lost. */
    if (room < 3) return;
    va_list args;
    va_start(args, format);
    /* Two bytes are held back from the formatter so the CR LF always fits after the text. */
    int n = guest_vformat(g_log + g_log_length, (size_t)room - 2, format, args);
    va_end(args);
    /* The length is capped at room - 3, the most characters that fit before the terminator in room
       - 2 bytes, so a cut line still ends in CR LF. The CR then overwrites the terminator;
       log_store relies on the length, not on one. */
    g_log_length += n < room - 3 ? n : room - 3;
    g_log[g_log_length++] = '\r';
    g_log[g_log_length++] = '\n';
}

int log_store(const char* path) { return write_text(path, g_log, g_log_length); }
