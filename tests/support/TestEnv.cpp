#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry/RegFile.h"

namespace testsupport {

TestEnv::TestEnv() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && base[0] == '/' ? base : "/tmp") + "/quillon-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        ADD_FAILURE() << "cannot make a test folder";
    }
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/home");
    std::filesystem::create_directories(root_ + "/tmp");
    std::filesystem::create_directories(root_ + "/run");
    std::filesystem::permissions(root_ + "/run", std::filesystem::perms::owner_all);
    Set("HOME", root_ + "/home");
    Set("XDG_CONFIG_HOME", root_ + "/home/.config");
    Set("XDG_DATA_HOME", root_ + "/home/.local/share");
    Set("XDG_RUNTIME_DIR", root_ + "/run");
    Set("QUILLON_REGISTRY_DIR", root_ + "/registry");
    Set("TMPDIR", root_ + "/tmp");
}

TestEnv::~TestEnv() {
    for (auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

std::string TestEnv::Path(const std::string& name) const { return root_ + "/" + name; }

void TestEnv::Set(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void TestEnv::Unset(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
}

void TestEnv::Save(const std::string& name) {
    if (saved_.count(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void TestEnv::ImportReg(const std::string& text) {
    std::string error;
    EXPECT_TRUE(platform::registry::ImportRegText(text, &error)) << error;
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testsupport
