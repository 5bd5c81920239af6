// Records a named scene of the simulated desktop into a fixture file:
//   ax-fixture-harness <scene> <output.json> [--flatten-web-areas] [--flatten-text-areas] [--compact]
// --compact writes one line without indentation, for windows of thousands of elements.
// Expectations ("expect") are added to the file by hand afterwards.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "devtools/HarnessScenes.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/sim/SimDesktop.hpp"

int main(int argc, char** argv) {
    using marlow::devtools::HarnessScenes::Options;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <scene> <output.json> [--flatten-web-areas] [--flatten-text-areas] [--compact]\nscenes:", argv[0]);
        for (const auto& name : marlow::devtools::HarnessScenes::names()) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    Options options;
    bool compact = false;
    for (int i = 3; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--flatten-web-areas") options.flattenWebAreas = true;
        else if (flag == "--flatten-text-areas") options.flattenTextAreas = true;
        else if (flag == "--compact") compact = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    auto desktop = platform::sim::SimDesktop::make();
    platform::Desktop::install(desktop);
    auto fixture = marlow::devtools::HarnessScenes::record(argv[1], desktop->world(), options);
    platform::Desktop::install(nullptr);
    if (!fixture) {
        std::fprintf(stderr, "scene %s: nothing recorded\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << fixture->encode(!compact) << "\n";
    if (!out) {
        std::fprintf(stderr, "could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
