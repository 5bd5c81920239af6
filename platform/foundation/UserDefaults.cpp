/*
 * Keeps a domain's settings in memory and mirrors them to a JSON file from a background thread. A
 * change updates the map and a change counter under the store's mutex, then wakes the writer,
 * which copies the map, writes it without the lock and records the counter it covered. Waiting for
 * the disk means waiting for that record to catch up. A process-wide list of file-backed stores
 * lets a new store flush the others on its file before it loads. Locks are taken in the order
 * standard-store mutex, live-list mutex, store mutex.
 */
#include "platform/foundation/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Dates.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Folders.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Text.hpp"

namespace platform {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Built on first use, which lets scheduleWriteLocked() force its construction before it registers
// the exit handler.
const Log& logger() {
    static const Log log("defaults");
    return log;
}

json toJSON(const PropertyValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, PropertyValue::Data>) return json{{"$data", Base64::encode(v)}};
            else if constexpr (std::is_same_v<T, PropertyValue::Date>)
                return json{{"$date", Dates::toReferenceSeconds(v.time)}};
            else if constexpr (std::is_same_v<T, PropertyValue::Array>) {
                json a = json::array();
                for (const auto& item : v) a.push_back(toJSON(item));
                return a;
            } else if constexpr (std::is_same_v<T, PropertyValue::Dictionary>) {
                json o = json::object();
                bool needsWrap = false;
                for (const auto& [k, item] : v) {
                    // A user's own key may look like one of the type markers. The dictionary
                    // {"$data": 1} is written as {"$dict": {"$data": 1}}, so fromJSON() does not
                    // try to read it as Base64.
                    if (!k.empty() && k[0] == '$') needsWrap = true;
                    o[k] = toJSON(item);
                }
                if (needsWrap) return json{{"$dict", o}};
                return o;
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON has no NaN or infinity. fromJSON() rejects null, and one rejected item
                // fails the whole decode, so set() has to refuse such numbers before they get
                // here.
                if (!std::isfinite(v)) return json(nullptr);
                return json(v);
            } else {
                return json(v);
            }
        },
        value.storage());
}

std::optional<PropertyValue> fromJSON(const json& j, int depth) {
    // Bounds the recursion on nested input. A nullopt at any level is passed up by every caller,
    // so the whole text decodes or none of it does.
    if (depth > 256) return std::nullopt;
    switch (j.type()) {
        case json::value_t::boolean: return PropertyValue(j.get<bool>());
        case json::value_t::number_integer: return PropertyValue(static_cast<long long>(j.get<std::int64_t>()));
        case json::value_t::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            // The parser reports non-negative integers as unsigned. 5 and 9223372036854775807
            // still fit a signed 64-bit value and stay integers; 9223372036854775808 does not and
            // becomes a double.
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return PropertyValue(static_cast<double>(u));
            return PropertyValue(static_cast<long long>(u));
        }
        case json::value_t::number_float: return PropertyValue(j.get<double>());
        case json::value_t::string: return PropertyValue(j.get<std::string>());
        case json::value_t::array: {
            PropertyValue::Array a;
            for (const auto& item : j) {
                auto v = fromJSON(item, depth + 1);
                if (!v) return std::nullopt;
                a.push_back(std::move(*v));
            }
            return PropertyValue(std::move(a));
        }
        case json::value_t::object: {
            // The type markers count only as the sole key of an object. A marker with the wrong
            // kind of content is an error, not an ordinary dictionary.
            if (j.size() == 1) {
                auto it = j.begin();
                if (it.key() == "$data") {
                    if (!it->is_string()) return std::nullopt;
                    auto d = Base64::decode(it->get<std::string>());
                    if (!d) return std::nullopt;
                    return PropertyValue(std::move(*d));
                }
                if (it.key() == "$date") {
                    if (!it->is_number()) return std::nullopt;
                    return PropertyValue(Dates::fromReferenceSeconds(it->get<double>()));
                }
                if (it.key() == "$dict") {
                    if (!it->is_object()) return std::nullopt;
                    PropertyValue::Dictionary d;
                    // The keys inside the wrapper are taken literally at this level, which undoes
                    // the wrapping in toJSON(). The values still go through fromJSON(), so markers
                    // further down keep their meaning.
                    for (auto e = it->begin(); e != it->end(); ++e) {
                        auto v = fromJSON(e.value(), depth + 1);
                        if (!v) return std::nullopt;
                        d.emplace(e.key(), std::move(*v));
                    }
                    return PropertyValue(std::move(d));
                }
            }
            PropertyValue::Dictionary d;
            for (auto e = j.begin(); e != j.end(); ++e) {
                auto v = fromJSON(e.value(), depth + 1);
                if (!v) return std::nullopt;
                d.emplace(e.key(), std::move(*v));
            }
            return PropertyValue(std::move(d));
        }
        // Null ends up here.
        default: return std::nullopt;
    }
}

// Why the defaults file could not hold `value` as it is, or nothing when it can.
std::optional<std::string> unstorable(const PropertyValue& value, int depth = 0) {
    if (depth > 256) return "nested too deeply";
    if (const auto* d = value.get<double>(); d && !std::isfinite(*d)) return "a number that is not finite";
    if (const auto* s = value.stringValue(); s && !Text::isValidUTF8(*s)) return "a string that is not UTF-8";
    if (const auto* a = value.arrayValue()) {
        for (const auto& item : *a)
            if (auto why = unstorable(item, depth + 1)) return why;
    }
    if (const auto* dict = value.dictionaryValue()) {
        for (const auto& [k, item] : *dict) {
            // Keys become JSON strings too, so they need the same check as string values.
            if (!Text::isValidUTF8(k)) return "a key that is not UTF-8";
            if (auto why = unstorable(item, depth + 1)) return why;
        }
    }
    return std::nullopt;
}

// Every file-backed store alive, so a store that loads a file first waits for the writes other
// stores of the same file still owe it.
std::mutex gLiveMutex;
// The list is never freed, because the exit handler and the destructor of the standard store still
// use it while the process shuts down.
std::vector<UserDefaults*>& liveStores() {
    static auto* stores = new std::vector<UserDefaults*>();
    return *stores;
}

std::optional<double> numberFromString(const std::string& s) {
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The whole string must be a number: "12" gives 12, while "12px", " 12" and the empty string
    // give nothing, as does a number beyond the range of a double.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return d;
}

std::mutex gStandardMutex;
std::shared_ptr<UserDefaults> gStandard;

}  // namespace

namespace PropertyJSON {
std::string encode(const PropertyValue& value) {
    // Strings that are not UTF-8 are refused at set(); should one come through, it is replaced
    // rather than throwing out of the writer.
    return toJSON(value).dump(-1, ' ', false, json::error_handler_t::replace);
}
std::optional<PropertyValue> decode(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return fromJSON(j, 0);
}
}  // namespace PropertyJSON

UserDefaults::UserDefaults(std::optional<fs::path> file) : file_(std::move(file)) {
    if (file_) {
        std::lock_guard live(gLiveMutex);
        for (UserDefaults* other : liveStores()) {
            // Waiting here under the live-list mutex cannot block the other store's writer, which
            // needs only its own store's mutex.
            if (other->file_ == file_) other->synchronize();
        }
        liveStores().push_back(this);
    }
    // The store is already in the live list, so another thread may call synchronize() on it while
    // it loads.
    std::lock_guard lock(mutex_);
    loadLocked();
}

UserDefaults::~UserDefaults() {
    std::thread writer;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The thread is moved out so that it can be joined without the mutex, which writeLoop()
        // needs in order to finish.
        writer = std::move(writer_);
    }
    writerCv_.notify_all();
    if (writer.joinable()) writer.join();  // the writer writes what is pending first
    // The store leaves the list only after its last write, so a new store on the same file can
    // still find it and wait. Taking the mutex also holds destruction back while another thread
    // walks the list.
    if (file_) {
        std::lock_guard live(gLiveMutex);
        std::erase(liveStores(), this);
    }
}

void UserDefaults::synchronize() {
    std::unique_lock lock(mutex_);
    // The target is fixed at the call, so later changes do not prolong the wait. With changes_ at
    // 5 and written_ at 3, it returns once written_ reaches 5 or more. A store that never started
    // a writer returns at once.
    const std::uint64_t target = changes_;
    writtenCv_.wait(lock, [&] { return written_ >= target || !writerRunning_; });
}

void UserDefaults::synchronizeAll() {
    // Held for the whole walk, so no store in the list can finish its destructor meanwhile.
    std::lock_guard live(gLiveMutex);
    for (UserDefaults* store : liveStores()) store->synchronize();
}

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(gStandardMutex);
    if (!gStandard) gStandard = forDomain(Bundle::main().identifier().value_or("com.marlow.Marlow"));
    return *gStandard;
}

// The next standard() call builds a new store that reads the file again. Its registered defaults
// start out empty.
void UserDefaults::resetStandardForTesting() {
    std::lock_guard lock(gStandardMutex);
    // References handed out earlier stay valid: retired stores live until the process ends.
    static auto* retired = new std::vector<std::shared_ptr<UserDefaults>>();
    if (gStandard) {
        gStandard->synchronize();  // as the ending process would
        retired->push_back(std::move(gStandard));
    }
    gStandard.reset();
}

// Without a file, loading and scheduling return early, so no writer thread is ever started.
std::shared_ptr<UserDefaults> UserDefaults::inMemory() { return std::make_shared<UserDefaults>(std::nullopt); }

std::shared_ptr<UserDefaults> UserDefaults::forDomain(const std::string& domain) {
    std::string safe = domain;
    // The domain has to become a single file name inside the preferences folder: "a/b" gives
    // "a_b.json" and ".." gives "_.json".
    for (char& c : safe) {
        if (c == '/' || c == '\0') c = '_';
    }
    if (safe.empty() || safe == "." || safe == "..") safe = "_";
    return atPath(Folders::preferences() / (safe + ".json"));
}

std::shared_ptr<UserDefaults> UserDefaults::atPath(fs::path file) { return std::make_shared<UserDefaults>(std::move(file)); }

// The caller holds mutex_.
void UserDefaults::loadLocked() {
    values_.clear();
    if (!file_) return;
    auto bytes = Files::read(*file_);
    if (!bytes) return;  // no file yet: empty domain
    auto value = PropertyJSON::decode(*bytes);
    // The top level must be a dictionary; valid JSON such as [1, 2] is set aside like broken text.
    if (value && value->dictionaryValue()) {
        values_ = *value->dictionaryValue();
        return;
    }
    // Keep the unreadable file for inspection instead of overwriting it with the next save.
    fs::path aside = *file_;
    // "x.json" becomes "x.json.corrupt", replacing a file set aside earlier under that name.
    aside += ".corrupt";
    std::error_code ec;
    fs::rename(*file_, aside, ec);
    logger().error("defaults: unreadable store %{public}s — starting empty, kept as %{public}s", file_->string(),
                   aside.filename().string());
}

// The caller holds mutex_ and has already altered values_, so the counter and the map change
// together.
void UserDefaults::scheduleWriteLocked() {
    if (!file_) return;
    ++changes_;
    if (!writerRunning_ && !stopping_) {
        // Pending writes finish when main returns, before static objects go away.
        static std::once_flag atExit;
        // The writer's logger is built first, so it is destroyed only after that handler ran.
        std::call_once(atExit, [] {
            logger();
            std::atexit([] { UserDefaults::synchronizeAll(); });
        });
        // Set before the thread runs, so that a synchronize() right after this waits for it. The
        // flag goes back to false only once stopping_ is set, so writer_ is never assigned over a
        // running thread.
        writerRunning_ = true;
        writer_ = std::thread([this] { writeLoop(); });
    }
    writerCv_.notify_one();
}

void UserDefaults::writeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        writerCv_.wait(lock, [this] { return stopping_ || written_ < changes_; });
        // A stop request with changes pending falls through and writes them first; the loop ends
        // on a later pass.
        if (written_ >= changes_) {  // stopping with nothing pending
            writerRunning_ = false;
            writtenCv_.notify_all();
            return;
        }
        // The counter and the copy are taken under one lock, so the copy holds exactly the changes
        // up to target. If changes_ is 3 here and two more arrive during the write, written_
        // becomes 3, and the next pass writes both at once.
        const std::uint64_t target = changes_;
        const PropertyValue::Dictionary snapshot = values_;
        // Readers and set() go on working while the disk is busy.
        lock.unlock();
        write(snapshot);
        lock.lock();
        // A failed write counts as finished too, which releases the waiters. The next change
        // writes the full map again, including what failed to reach the disk.
        written_ = target;
        writtenCv_.notify_all();
    }
}

// Runs on the writer thread without mutex_. It may read file_ because that does not change after
// construction, and only a store with a file starts a writer. The modes give access to the owner
// alone.
void UserDefaults::write(const PropertyValue::Dictionary& values) {
    if (auto dir = Files::createDirectories(file_->parent_path(), 0700); !dir) {
        logger().error("defaults: cannot create %{public}s — %{public}s", file_->parent_path().string(), dir.error().message());
        return;
    }
    auto result = Files::writeAtomically(*file_, PropertyJSON::encode(PropertyValue(values)), 0600);
    if (!result) logger().error("defaults: cannot write %{public}s — %{public}s", file_->string(), result.error().message());
}

std::optional<PropertyValue> UserDefaults::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto k = std::string(key);
    // A stored value hides a registered one even when its type is not what the typed getters want;
    // they do not fall back to the default then.
    if (auto it = values_.find(k); it != values_.end()) return it->second;
    if (auto it = registered_.find(k); it != registered_.end()) return it->second;
    return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    auto v = object(key);
    if (!v) return false;
    if (auto b = v->boolValue()) return *b;
    if (auto d = v->doubleValue()) return *d != 0;
    // "YES" and "0.5" give true; "0" and "on" give false.
    if (auto s = v->stringValue()) {
        const std::string lower = Text::lowercased(*s);
        if (lower == "true" || lower == "yes") return true;
        if (auto n = numberFromString(lower)) return *n != 0;
    }
    return false;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    auto v = object(key);
    if (!v) return 0;
    // Integers are tried first, so large ones do not lose digits by passing through a double.
    if (auto i = v->get<std::int64_t>()) return *i;
    // The fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (auto d = v->get<double>()) return std::isfinite(*d) ? static_cast<std::int64_t>(*d) : 0;
    if (auto b = v->boolValue()) return *b ? 1 : 0;
    if (auto s = v->stringValue()) {
        // The parser accepts "inf" and "nan", which have no integer value, hence the finite check.
        if (auto n = numberFromString(*s); n && std::isfinite(*n)) return static_cast<std::int64_t>(*n);
    }
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    auto v = object(key);
    if (!v) return 0;
    if (auto d = v->doubleValue()) return *d;
    if (auto b = v->boolValue()) return *b ? 1 : 0;
    if (auto s = v->stringValue()) return numberFromString(*s).value_or(0);
    return 0;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    auto v = object(key);
    if (v && v->stringValue()) return *v->stringValue();
    return std::nullopt;
}

std::optional<PropertyValue::Data> UserDefaults::dataForKey(std::string_view key) const {
    auto v = object(key);
    if (v && v->dataValue()) return *v->dataValue();
    return std::nullopt;
}

std::optional<WallTime> UserDefaults::dateForKey(std::string_view key) const {
    auto v = object(key);
    if (v) return v->dateValue();
    return std::nullopt;
}

std::optional<PropertyValue::Array> UserDefaults::arrayForKey(std::string_view key) const {
    auto v = object(key);
    if (v && v->arrayValue()) return *v->arrayValue();
    return std::nullopt;
}

std::optional<PropertyValue::Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    auto v = object(key);
    if (v && v->dictionaryValue()) return *v->dictionaryValue();
    return std::nullopt;
}

bool UserDefaults::set(std::string_view key, PropertyValue value) {
    std::optional<std::string> why;
    if (!Text::isValidUTF8(key)) why = "a key that is not UTF-8";
    else why = unstorable(value);
    if (why) {
        logger().error("defaults: refused a value for %{public}s — %{public}s", Text::isValidUTF8(key) ? std::string(key) : "?",
                       *why);
        return false;
    }
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    scheduleWriteLocked();
    return true;
}

void UserDefaults::removeObject(std::string_view key) {
    std::lock_guard lock(mutex_);
    // Removing an absent key causes no write. A registered default for the key shows through again
    // afterwards.
    if (values_.erase(std::string(key)) > 0) scheduleWriteLocked();
}

void UserDefaults::registerDefaults(const PropertyValue::Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    // A later registration replaces an earlier one for the same key. Nothing is scheduled, since
    // these values are not part of the file.
    for (const auto& [k, v] : defaults) registered_[k] = v;
}

PropertyValue::Dictionary UserDefaults::persistentValues() const {
    std::lock_guard lock(mutex_);
    return values_;
}

}  // namespace platform
