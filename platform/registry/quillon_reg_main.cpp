// quillon-reg: loads registry text files into Quillon's registry and prints keys
// in the same format, in place of the registry editor.
#include <cstdio>
#include <string>

#include "platform/registry/RegFile.h"

using namespace platform::registry;

static int Usage() {
    std::fprintf(stderr,
                 "usage: quillon-reg import FILE\n"
                 "       quillon-reg export KEY     (for example HKEY_CURRENT_USER\\Software)\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc != 3) return Usage();
    std::string cmd = argv[1];
    std::string arg = argv[2];
    if (cmd == "import") {
        std::string error;
        if (!ImportRegFile(arg, &error)) {
            std::fprintf(stderr, "quillon-reg: %s: %s\n", arg.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    if (cmd == "export") {
        size_t slash = arg.find('\\');
        auto root = ParseRootName(arg.substr(0, slash));
        if (!root) {
            std::fprintf(stderr, "quillon-reg: unknown root key in %s\n", arg.c_str());
            return 2;
        }
        std::string text =
            ExportRegText(*root, slash == std::string::npos ? "" : arg.substr(slash));
        if (text.empty()) {
            std::fprintf(stderr, "quillon-reg: %s does not exist\n", arg.c_str());
            return 1;
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    return Usage();
}
