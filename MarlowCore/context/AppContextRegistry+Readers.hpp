#pragma once
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

#include "MarlowCore/context/AppContextProvider.hpp"

// The registry's ordered list of context readers. The order decides every tie: each lookup returns
// the first reader in this order that matches.
namespace marlow::context::AppContextRegistry {

// The readers in registry order, iterated as references to the interface.
class ProviderList {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = AppContextProvider;
        using difference_type = std::ptrdiff_t;
        using pointer = const AppContextProvider*;
        using reference = const AppContextProvider&;

        iterator() = default;
        explicit iterator(const AppContextProvider* const* at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return *at_; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++at_;
            return old;
        }
        bool operator==(const iterator&) const = default;

    private:
        const AppContextProvider* const* at_ = nullptr;
    };

    ProviderList(const AppContextProvider* const* first, std::size_t count) : first_(first), count_(count) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(first_ + count_); }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const AppContextProvider& operator[](std::size_t i) const { return *first_[i]; }
    const AppContextProvider& front() const { return *first_[0]; }
    const AppContextProvider& back() const { return *first_[count_ - 1]; }

private:
    const AppContextProvider* const* first_;
    std::size_t count_;
};

// Kept for code that named the list's entries before the readers existed.
using ReaderKeys = AppContextProvider;

// Every reader, in registry order.
ProviderList providers();

// The reader for a page or application: by a non-empty host first, then by bundle identifier,
// then, only without a host, by window title. The bundle location plays no part.
const AppContextProvider* provider(std::optional<std::string_view> bundleID, std::optional<std::string_view> bundleURL,
                                   std::optional<std::string_view> host, std::optional<std::string_view> windowTitle);
// The same without a bundle location.
const AppContextProvider* provider(std::optional<std::string_view> bundleID, std::optional<std::string_view> host,
                                   std::optional<std::string_view> windowTitle);

}  // namespace marlow::context::AppContextRegistry
