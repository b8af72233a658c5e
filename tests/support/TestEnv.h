// A private home for one test: a fresh temporary folder that the registry,
// XDG folders, runtime folder and temporary files all point into, so tests never
// share state or names. The previous environment comes back on destruction and
// the folder is removed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class TestEnv {
  public:
    TestEnv();
    ~TestEnv();
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    // The test's folder, without a trailing '/'.
    const std::string& Root() const { return root_; }
    // Root() + "/" + name.
    std::string Path(const std::string& name) const;
    // Sets an environment variable until the end of the test.
    void Set(const std::string& name, const std::string& value);
    // Removes one until the end of the test.
    void Unset(const std::string& name);

    // Loads a registry fixture in the .reg text format; fails the test on error.
    void ImportReg(const std::string& text);

  private:
    void Save(const std::string& name);

    std::string root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Writes a file, creating its folders; fails the test on error.
void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder);

}  // namespace testsupport
