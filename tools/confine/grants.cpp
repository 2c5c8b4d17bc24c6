// The paths a confined game may reach: its own directory and the directories the launcher
// allows, the system files a GL/X/sound program reads, the devices it draws and plays on, the
// user's settings for X, Mesa and sound, and the program with its interpreter.
#include "confine.h"

#include <elf.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace confine {
namespace {

struct SystemPath {
    const char* path;
    Access access;
};

// Read-only system trees and the /etc entries X11, GL (Mesa, glvnd, Vulkan, OpenCL loaders),
// OpenAL, libao, ALSA, PulseAudio and the C library's name services read.
const SystemPath kSystemPaths[] = {
    {"/usr", Access::Read}, {"/lib", Access::Read}, {"/lib32", Access::Read},
    {"/lib64", Access::Read}, {"/libx32", Access::Read}, {"/bin", Access::Read},
    {"/sbin", Access::Read},
    {"/etc/ld.so.cache", Access::Read}, {"/etc/ld.so.conf", Access::Read},
    {"/etc/ld.so.conf.d", Access::Read}, {"/etc/localtime", Access::Read},
    {"/etc/passwd", Access::Read}, {"/etc/group", Access::Read},
    {"/etc/nsswitch.conf", Access::Read}, {"/etc/host.conf", Access::Read},
    {"/etc/drirc", Access::Read}, {"/etc/openal", Access::Read},
    {"/etc/alsoftrc", Access::Read}, {"/etc/libao.conf", Access::Read},
    {"/etc/X11", Access::Read}, {"/etc/fonts", Access::Read}, {"/etc/pulse", Access::Read},
    {"/etc/asound.conf", Access::Read}, {"/etc/alsa", Access::Read},
    {"/etc/machine-id", Access::Read}, {"/etc/glvnd", Access::Read},
    {"/etc/vulkan", Access::Read}, {"/etc/OpenCL", Access::Read},
    {"/etc/alternatives", Access::Read},
    {"/proc", Access::Read}, {"/sys/devices", Access::Read}, {"/sys/dev", Access::Read},
    {"/sys/bus", Access::Read}, {"/sys/class", Access::Read},
    {"/tmp/.X11-unix", Access::Read},
    // Game controllers: SDL finds them through udev's database and opens their event devices.
    {"/run/udev", Access::Read}, {"/dev/input", Access::Device},
    {"/dev/dri", Access::Device}, {"/dev/snd", Access::Device}, {"/dev/null", Access::Device},
    {"/dev/zero", Access::Device}, {"/dev/full", Access::Device},
    {"/dev/urandom", Access::Device}, {"/dev/random", Access::Device},
    {"/dev/tty", Access::Device}, {"/dev/shm", Access::ReadWrite},
};

// Files and directories under the user's home the libraries read for their settings.
const char* const kHomeSettings[] = {
    ".Xauthority", ".alsoftrc", ".drirc", ".libao", ".asoundrc", ".pulse-cookie",
};

// Directories under the user's configuration directory: the game's settings, and the sound
// server's client settings and cookie.
const char* const kConfigSettings[] = {"vantor-cup", "pulse"};

bool exists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string env(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// The path with its directory resolved and its last component kept as named, so that a
// settings file that is a symbolic link is still found at the name the library opens.
std::string resolve_directory_of(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    std::string dir = slash == std::string::npos ? "." : trimmed.substr(0, slash);
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (dir.empty()) dir = "/";
    char resolved[PATH_MAX];
    if (!realpath(dir.c_str(), resolved)) return trimmed;
    std::string result = resolved;
    if (name.empty() || name == "." || name == "..") return realpath(trimmed.c_str(), resolved) ? resolved : trimmed;
    return result == "/" ? "/" + name : result + "/" + name;
}

void add_if_exists(std::vector<Grant>& grants, const std::string& path, Access access) {
    if (exists(path)) grants.push_back({resolve_directory_of(path), access});
}

void make_directories(const std::string& path) {
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos) return;
    }
}

// Mesa keeps compiled shaders under $XDG_CACHE_HOME, else under the home directory from the
// password file (not $HOME); a directory named by MESA_SHADER_CACHE_DIR comes first.
std::string shader_cache_directory() {
    std::string chosen = env("MESA_SHADER_CACHE_DIR");
    if (!chosen.empty()) return chosen;
    std::string cache = env("XDG_CACHE_HOME");
    if (!cache.empty() && cache[0] == '/') return cache + "/mesa_shader_cache";
    std::string home = password_home();
    return home.empty() ? "" : home + "/.cache/mesa_shader_cache";
}

std::string config_directory(const std::string& home) {
    std::string config = env("XDG_CONFIG_HOME");
    if (!config.empty() && config[0] == '/') return config;
    return home.empty() ? "" : home + "/.config";
}

void add_system_paths(std::vector<Grant>& grants) {
    for (const SystemPath& entry : kSystemPaths) add_if_exists(grants, entry.path, entry.access);
    glob_t found{};
    if (glob("/dev/nvidia*", 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; i++) add_if_exists(grants, found.gl_pathv[i], Access::Device);
    }
    globfree(&found);
}

void add_user_settings(std::vector<Grant>& grants) {
    std::string home = env("HOME");
    if (home.empty()) home = password_home();
    if (!home.empty()) {
        for (const char* name : kHomeSettings) add_if_exists(grants, home + "/" + name, Access::Read);
    }
    std::string config = config_directory(home);
    if (!config.empty()) {
        for (const char* name : kConfigSettings) add_if_exists(grants, config + "/" + name, Access::Read);
    }
    add_if_exists(grants, env("XAUTHORITY"), Access::Read);
    std::string runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.empty()) add_if_exists(grants, runtime + "/pulse", Access::Read);
}

void add_game_directories(std::vector<Grant>& grants, const Options& options) {
    if (!options.game.empty()) add_if_exists(grants, options.game, Access::ReadWrite);
    for (const std::string& dir : options.allowed) add_if_exists(grants, dir, Access::ReadWrite);
    std::string cache = shader_cache_directory();
    if (cache.empty()) return;
    make_directories(cache);
    add_if_exists(grants, cache, Access::ReadWrite);
}

// The program, its interpreter, and the interpreter's own interpreter when the program is a
// script: the only files the confined process may execute.
void add_program(std::vector<Grant>& grants, const std::string& program) {
    std::string current = program;
    for (int depth = 0; depth < 3 && !current.empty(); depth++) {
        add_if_exists(grants, current, Access::Execute);
        current = interpreter_of(current);
    }
}

std::string elf_interpreter(int fd, const unsigned char* ident) {
    bool wide = ident[EI_CLASS] == ELFCLASS64;
    Elf64_Ehdr header{};
    if (wide) {
        if (pread(fd, &header, sizeof header, 0) != sizeof header) return "";
    } else {
        Elf32_Ehdr narrow{};
        if (pread(fd, &narrow, sizeof narrow, 0) != sizeof narrow) return "";
        header.e_phoff = narrow.e_phoff;
        header.e_phnum = narrow.e_phnum;
        header.e_phentsize = narrow.e_phentsize;
    }
    for (unsigned i = 0; i < header.e_phnum && i < 256; i++) {
        off_t at = header.e_phoff + (off_t)i * header.e_phentsize;
        uint64_t type = 0, offset = 0, size = 0;
        if (wide) {
            Elf64_Phdr ph{};
            if (pread(fd, &ph, sizeof ph, at) != sizeof ph) return "";
            type = ph.p_type, offset = ph.p_offset, size = ph.p_filesz;
        } else {
            Elf32_Phdr ph{};
            if (pread(fd, &ph, sizeof ph, at) != sizeof ph) return "";
            type = ph.p_type, offset = ph.p_offset, size = ph.p_filesz;
        }
        if (type != PT_INTERP) continue;
        char path[PATH_MAX] = {};
        if (size == 0 || size >= sizeof path || pread(fd, path, size, offset) != (ssize_t)size) return "";
        return path;
    }
    return "";
}

std::string script_interpreter(int fd) {
    char line[256] = {};
    ssize_t got = pread(fd, line, sizeof line - 1, 0);
    if (got < 3) return "";
    line[strcspn(line, "\n")] = 0;
    const char* start = line + 2 + strspn(line + 2, " \t");
    return std::string(start, strcspn(start, " \t"));
}

}  // namespace

std::string interpreter_of(const std::string& program) {
    int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    unsigned char ident[EI_NIDENT] = {};
    std::string found;
    if (pread(fd, ident, sizeof ident, 0) == (ssize_t)sizeof ident && memcmp(ident, ELFMAG, SELFMAG) == 0) {
        found = elf_interpreter(fd, ident);
    } else if (ident[0] == '#' && ident[1] == '!') {
        found = script_interpreter(fd);
    }
    close(fd);
    return found;
}

std::string password_home() {
    const struct passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::vector<Grant> collect_grants(const Options& options) {
    std::vector<Grant> grants;
    add_system_paths(grants);
    add_user_settings(grants);
    add_game_directories(grants, options);
    add_program(grants, options.program_path);
    return grants;
}

}  // namespace confine
