// The programs' 32-bit readdir, which the libraries they load use in place of glibc's: whole
// listings where glibc's fails under emulation (EOVERFLOW on 64-bit directory offsets), and
// libao finding its output plugins with it.
#include <dirent.h>
#include <dlfcn.h>
#include <doctest/doctest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ground/host_readdir.h"
#include "tests/win32/tree.h"

namespace {

using Readdir32 = Dirent32* (*)(DIR*);

// The names the libraries' readdir lists, sorted, and those readdir64 lists.
std::vector<std::string> listing(const std::string& path, Readdir32 read) {
    std::vector<std::string> names;
    DIR* directory = opendir(path.c_str());
    REQUIRE(directory);
    while (Dirent32* entry = read(directory)) {
        CHECK(entry->d_reclen == 11 + strlen(entry->d_name) + 1);
        names.push_back(std::string(entry->d_name) + (entry->d_type == DT_DIR ? "/" : ""));
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> listing64(const std::string& path) {
    std::vector<std::string> names;
    DIR* directory = opendir(path.c_str());
    REQUIRE(directory);
    while (dirent64* entry = readdir64(directory))
        names.push_back(std::string(entry->d_name) + (entry->d_type == DT_DIR ? "/" : ""));
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_CASE("the libraries' readdir lists whole directories, two streams at once") {
    Readdir32 read = reinterpret_cast<Readdir32>(dlsym(RTLD_DEFAULT, "readdir"));
    REQUIRE(static_cast<bool>(read));
    ScratchTree tree("vantor-readdir");
    for (int i = 0; i < 300; i++) tree.file("file" + std::to_string(i) + std::string(i % 50, 'x'));
    tree.directory("sub");
    const std::string root = tree.root.string();
    CHECK(listing(root, read) == listing64(root));
    CHECK(listing(root, read).size() == 303);  // ., .., sub and the files
    CHECK(listing("/usr/lib/i386-linux-gnu", read) == listing64("/usr/lib/i386-linux-gnu"));
    // Each stream's entry stays as it was until that stream's next read.
    DIR* first = opendir(root.c_str());
    DIR* second = opendir(root.c_str());
    Dirent32* a = read(first);
    std::string name = a->d_name;
    Dirent32* b = read(second);
    read(second);
    CHECK(std::string(a->d_name) == name);
    CHECK(b != a);
    closedir(first);
    closedir(second);
}

TEST_CASE("libao finds its output plugins") {
    const std::string plugins = "/usr/lib/i386-linux-gnu/ao/plugins-4";
    void* ao = dlopen("libao.so.4", RTLD_NOW);
    DIR* directory = opendir(plugins.c_str());
    if (directory) closedir(directory);
    if (!ao || !directory) {
        MESSAGE("libao or its plugin directory is not installed: not checked");
        return;
    }
    auto initialize = reinterpret_cast<void (*)()>(dlsym(ao, "ao_initialize"));
    auto driver_id = reinterpret_cast<int (*)(const char*)>(dlsym(ao, "ao_driver_id"));
    REQUIRE(static_cast<bool>(initialize && driver_id));
    initialize();
    // A plugin whose own libraries are missing (nas without libaudio) is left out by libao:
    // some, not necessarily all, are offered; none were when the directory read empty.
    std::vector<std::string> offered;
    for (const std::string& file : listing64(plugins)) {
        if (file.rfind("lib", 0) != 0 || file.size() < 7 || file.compare(file.size() - 3, 3, ".so") != 0) continue;
        std::string driver = file.substr(3, file.size() - 6);
        if (driver_id(driver.c_str()) >= 0) offered.push_back(driver);
    }
    CAPTURE(offered.size());
    CHECK(!offered.empty());
}
