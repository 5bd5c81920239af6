#pragma once
// Shared checks for the readers' word tables: stored and distinct counts, NFC entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Text.hpp"

namespace wordtabletest {

inline std::size_t distinct(const std::vector<std::string>& list) { return std::set<std::string>(list.begin(), list.end()).size(); }

inline bool has(const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

struct TableRow {
    const char* name;
    const std::vector<std::string>& list;
    std::size_t stored;
    std::size_t unique;
};

// Repeats are kept as the client lists them, so both counts matter.
inline void expectCountsAndNormalized(std::span<const TableRow> rows) {
    for (const auto& row : rows) {
        EXPECT_EQ(row.list.size(), row.stored) << row.name;
        EXPECT_EQ(distinct(row.list), row.unique) << row.name;
        for (const auto& entry : row.list) {
            EXPECT_TRUE(platform::Text::isNormalized(entry, platform::Text::NormalizationForm::nfc)) << entry;
        }
    }
}

}  // namespace wordtabletest
