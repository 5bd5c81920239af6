#include "Veilo/CaretCalibrationCache.hpp"

#include <cmath>
#include <cstdint>

namespace veilo {

namespace {

// A whole number truncated towards zero; absent when the value is not finite or does not fit.
std::optional<std::int64_t> truncated(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double t = std::trunc(value);
    if (t < -9.0e18 || t > 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace

std::optional<std::string> CaretCalibrationCache::key(std::string_view bundleID, platform::Rect inputFrame) {
    const auto x = truncated(inputFrame.minX());
    const auto y = truncated(inputFrame.minY());
    const auto w = truncated(inputFrame.size.width);
    const auto h = truncated(inputFrame.size.height);
    if (!x || !y || !w || !h) return std::nullopt;
    std::string out(bundleID);
    for (auto v : {*x, *y, *w, *h}) {
        out += '|';
        out += std::to_string(v);
    }
    return out;
}

std::optional<CaretCalibration> CaretCalibrationCache::get(const std::string& key) const {
    auto it = cache_.find(key);
    if (it == cache_.end()) return std::nullopt;
    return it->second;
}

void CaretCalibrationCache::set(const std::string& key, CaretCalibration calibration) {
    cache_[key] = calibration;
    // Emptied whole once it outgrows its bound, the entry just stored included.
    if (cache_.size() > capacity) cache_.clear();
}

void CaretCalibrationCache::clear() { cache_.clear(); }

}  // namespace veilo
