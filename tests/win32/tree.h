// A scratch directory tree for file tests: created under /tmp with a lower-case name, made
// the working directory, removed again afterwards.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class ScratchTree {
public:
    explicit ScratchTree(const char* name)
        : root(std::filesystem::path("/tmp") / (std::string(name) + "-" + std::to_string(getpid()))),
          previous(std::filesystem::current_path()) {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        std::filesystem::current_path(root);
    }
    ~ScratchTree() {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(root);
    }

    void directory(const std::string& path) const { std::filesystem::create_directories(root / path); }
    void file(const std::string& path, const std::string& content = "") const {
        std::filesystem::create_directories((root / path).parent_path());
        std::ofstream(root / path, std::ios::binary) << content;
    }

    const std::filesystem::path root;

private:
    const std::filesystem::path previous;
};
