#pragma once
// Where the speaker sweeps plant a stranger's text in a recorded window: every node's value, title
// or description that holds text, taken at even steps through a large tree, the same on every run.
#include <optional>
#include <string>
#include <vector>

#include "Veilo/AXFixture.hpp"
#include "platform/foundation/Text.hpp"

namespace plantingsites {

// Where a reader reads text: a node's value, title or description.
enum class Field { value, title, description };

struct Site {
    std::vector<std::size_t> path;
    Field field;
};

inline std::optional<std::string>& fieldOf(veilo::AXFixture::Node& node, Field field) {
    switch (field) {
        case Field::value: return node.value;
        case Field::title: return node.title;
        case Field::description: return node.description;
    }
    return node.value;
}

inline void collectSites(veilo::AXFixture::Node& node, std::vector<std::size_t>& path, std::vector<Site>& out) {
    for (Field field : {Field::value, Field::title, Field::description}) {
        const auto& text = fieldOf(node, field);
        if (text && !platform::Text::trimmed(*text).empty()) out.push_back({path, field});
    }
    if (!node.children) return;
    for (std::size_t i = 0; i < node.children->size(); ++i) {
        path.push_back(i);
        collectSites((*node.children)[i], path, out);
        path.pop_back();
    }
}

inline veilo::AXFixture::Node& nodeAt(veilo::AXFixture& fixture, const std::vector<std::size_t>& path) {
    veilo::AXFixture::Node* node = &fixture.axTree;
    for (std::size_t i : path) node = &node->children->at(i);
    return *node;
}

// A window holds more sites than this in one recording only (the long chat of a thousand rows).
inline constexpr std::size_t maxSitesPerWindow = 40;

inline std::vector<Site> sitesOf(veilo::AXFixture fixture) {
    std::vector<Site> all;
    std::vector<std::size_t> path;
    collectSites(fixture.axTree, path, all);
    if (all.size() <= maxSitesPerWindow) return all;
    std::vector<Site> sampled;
    for (std::size_t k = 0; k < maxSitesPerWindow; ++k) sampled.push_back(all[k * all.size() / maxSitesPerWindow]);
    return sampled;
}

}  // namespace plantingsites
