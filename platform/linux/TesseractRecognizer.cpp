#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/desktop/TextRecognition.hpp"
#include "platform/desktop/DesktopServices.hpp"
#include "platform/linux/RecognizedBands.hpp"

namespace platform {

namespace {

std::filesystem::path tessdataFolder() {
    if (const char* env = std::getenv("TESSDATA_PREFIX"); env && *env) return env;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

// BCP 47 codes to Tesseract's language data names.
std::optional<std::string> tesseractLanguage(std::string code) {
    std::replace(code.begin(), code.end(), '_', '-');
    const std::string base = code.substr(0, code.find('-'));
    static const std::map<std::string, std::string, std::less<>> names = {
        {"en", "eng"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"}, {"pt", "por"},
        {"nl", "nld"}, {"ru", "rus"}, {"uk", "ukr"}, {"pl", "pol"}, {"ja", "jpn"}, {"ko", "kor"}};
    if (code == "zh-Hans" || code == "zh-CN") return "chi_sim";
    if (code == "zh-Hant" || code == "zh-TW") return "chi_tra";
    if (auto it = names.find(base); it != names.end()) return it->second;
    return std::nullopt;
}

// The engine parallelises with OpenMP, whose idle workers spin waiting for the next region: on a
// busy machine they take the cores the recognition itself needs, and a call runs many times slower.
// Recognition here is one call at a time on one thread, so every thread that recognises keeps its
// parallel regions to itself, unless the environment asks for a thread count of its own. The
// runtime reads its environment when it loads, before the app could set it, so the limit is set
// through the runtime's own call, found where the engine already loaded the runtime. (Regions the
// engine opens while it recognises run inline and never reach the runtime, see below; the limit
// holds for any that do.)
void limitOpenMPThreadsOnThisThread() {
    thread_local bool limited = false;
    if (limited) return;
    limited = true;
    if (std::getenv("OMP_NUM_THREADS") || std::getenv("OMP_THREAD_LIMIT")) return;
    // No nesting level may be active: regions that name their own thread count run on one too.
    using SetInt = void (*)(int);
    if (auto set = reinterpret_cast<SetInt>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
    if (auto set = reinterpret_cast<SetInt>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
}

// Regions run inline on threads that recognise. The engine opens an OpenMP parallel region for
// every step of its networks, some 150,000 per read of a full window; even run on one thread, a
// region costs the runtime a team set up and torn down and a wake-up system call, a good fifth of
// the read's time. The runtime's entry points the engine calls are defined below: on a thread
// inside `InlineParallelRegions` a region is a plain call of its body (no team: the body sees
// thread 0 of 1, as in a one-thread team), and anywhere else the call goes on to the runtime.
thread_local bool regionsRunInline = false;
// The sections of the inline `parallel sections` region in progress on this thread: the next one
// to hand out and how many there are.
thread_local unsigned nextInlineSection = 0;
thread_local unsigned inlineSectionCount = 0;

class InlineParallelRegions {
public:
    InlineParallelRegions() : previous_(std::exchange(regionsRunInline, true)) {}
    ~InlineParallelRegions() { regionsRunInline = previous_; }
    InlineParallelRegions(const InlineParallelRegions&) = delete;
    InlineParallelRegions& operator=(const InlineParallelRegions&) = delete;

private:
    bool previous_;
};

template <typename Function>
Function openMPRuntime(const char* name) {
    // The next definition after this one: the runtime's own.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

}  // namespace platform

// The runtime's entry points for `parallel` and `parallel sections` regions (GCC's ABI).
extern "C" {

__attribute__((visibility("default"))) void GOMP_parallel(void (*body)(void*), void* data, unsigned threads, unsigned flags) {
    if (platform::regionsRunInline) return body(data);
    static const auto runtime = platform::openMPRuntime<void (*)(void (*)(void*), void*, unsigned, unsigned)>("GOMP_parallel");
    runtime(body, data, threads, flags);
}

__attribute__((visibility("default"))) void GOMP_parallel_sections(void (*body)(void*), void* data, unsigned threads, unsigned count,
                                                                   unsigned flags) {
    if (platform::regionsRunInline) {
        // Sections may nest: the enclosing region's count is put back after the body.
        const unsigned next = std::exchange(platform::nextInlineSection, 1);
        const unsigned total = std::exchange(platform::inlineSectionCount, count);
        body(data);
        platform::nextInlineSection = next;
        platform::inlineSectionCount = total;
        return;
    }
    static const auto runtime =
        platform::openMPRuntime<void (*)(void (*)(void*), void*, unsigned, unsigned, unsigned)>("GOMP_parallel_sections");
    runtime(body, data, threads, count, flags);
}

// The body asks for sections one after another, 1…count, until 0.
__attribute__((visibility("default"))) unsigned GOMP_sections_next() {
    if (platform::regionsRunInline) return platform::nextInlineSection <= platform::inlineSectionCount ? platform::nextInlineSection++ : 0;
    static const auto runtime = platform::openMPRuntime<unsigned (*)()>("GOMP_sections_next");
    return runtime();
}

__attribute__((visibility("default"))) void GOMP_sections_end_nowait() {
    if (platform::regionsRunInline) return;
    static const auto runtime = platform::openMPRuntime<void (*)()>("GOMP_sections_end_nowait");
    runtime();
}

}  // extern "C"

namespace platform {

namespace {

// Recognition engines are slow to start (the language model loads), so idle ones are kept per
// configuration and reused; one engine serves one call at a time.
class TesseractRecognizer final : public TextRecognizer {
public:
    std::expected<std::vector<TextObservation>, TextRecognitionError> recognizeImage(const Image& image,
                                                                                     const TextRecognitionRequest& request) override {
        if (image.isEmpty()) return std::unexpected(TextRecognitionError::invalidImage);
        std::string languages;
        for (const auto& code : request.recognitionLanguages) {
            auto name = tesseractLanguage(code);
            if (!name || !std::filesystem::exists(tessdataFolder() / (*name + ".traineddata")))
                return std::unexpected(TextRecognitionError::unsupportedLanguage);
            if (languages.find(*name) != std::string::npos) continue;
            languages += (languages.empty() ? "" : "+") + *name;
        }
        if (languages.empty()) languages = "eng";
        const std::string key = languages + (request.usesLanguageCorrection ? "|lc" : "|raw");

        limitOpenMPThreadsOnThisThread();
        std::unique_ptr<tesseract::TessBaseAPI> api = acquire(key, languages, request.usesLanguageCorrection);
        if (!api) return std::unexpected(TextRecognitionError::engineUnavailable);

        // Small text recognises badly; the engine reads best with capitals some 20–30 pixels tall.
        // The fast level reads the pixels at two pixels per point at least; the accurate level at
        // three, which costs about twice the time.
        const double perPoint = image.scale > 0 ? image.scale : 1;
        const double wanted = request.recognitionLevel == RecognitionLevel::accurate ? 3.0 : 2.0;
        const double factor = std::clamp(wanted / perPoint, 1.0, 4.0);
        Pix* gray = toGray(image);
        Pix* processed = gray;
        if (factor > 1.01) {
            processed = pixScaleGrayLI(gray, static_cast<float>(factor), static_cast<float>(factor));
            pixDestroy(&gray);
        }
        if (!processed) {
            release(key, std::move(api));
            return std::unexpected(TextRecognitionError::invalidImage);
        }
        const int W = static_cast<int>(pixGetWidth(processed));
        const int H = static_cast<int>(pixGetHeight(processed));
        const int resolution = static_cast<int>(72 * perPoint * factor);
        // A tall image is read as bands cut along blank rows, each on its own thread with its own
        // engine: no line is cut, and the engine's time, which grows with the text, is shared out.
        const std::vector<Band> bands = bandsOf(processed, maxBands);
        // Each band gets its own copy of its rows: image reference counts are not thread-safe.
        std::vector<Pix*> pieces;
        if (bands.size() == 1) {
            pieces.push_back(processed);
        } else {
            for (const auto& band : bands) {
                Box* box = boxCreate(0, band.top, W, band.height);
                pieces.push_back(pixClipRectangle(processed, box, nullptr));
                boxDestroy(&box);
            }
            pixDestroy(&processed);
        }
        // Bands read before with the same pixels are answered from what that read found; the others
        // are read, the first on this thread and each further one on a thread of its own.
        std::vector<std::optional<std::vector<RecognizedLine>>> found(bands.size());
        std::vector<RecognizedBands::Key> keys(bands.size());
        std::vector<std::size_t> unread;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            if (!pieces[i]) {
                found[i].emplace();
                continue;
            }
            keys[i] = RecognizedBands::key(key, resolution, W, bands[i].height, grayRows(pieces[i]));
            found[i] = recognized_.find(keys[i]);
            if (!found[i]) unread.push_back(i);
        }
        std::vector<std::jthread> helpers;
        for (std::size_t n = 1; n < unread.size(); ++n) {
            helpers.emplace_back([&, i = unread[n]] {
                limitOpenMPThreadsOnThisThread();
                auto engine = acquire(key, languages, request.usesLanguageCorrection);
                if (!engine) return;  // read below on the caller's engine
                found[i] = readBand(*engine, pieces[i], resolution);
                release(key, std::move(engine));
            });
        }
        if (!unread.empty()) found[unread.front()] = readBand(*api, pieces[unread.front()], resolution);
        helpers.clear();  // joins them
        for (const std::size_t i : unread) {
            if (!found[i]) found[i] = readBand(*api, pieces[i], resolution);
            // A read the engine refused is not kept: the next read tries again.
            if (found[i]) recognized_.keep(keys[i], *found[i]);
        }
        for (auto& piece : pieces) pixDestroy(&piece);
        release(key, std::move(api));
        std::vector<TextObservation> out;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            if (!found[i]) continue;
            for (auto& line : *found[i]) {
                // Boxes as fractions of the whole image, origin bottom left.
                const int t = line.top + bands[i].top;
                const int b = line.bottom + bands[i].top;
                TextObservation o;
                o.boundingBox = Rect::make(double(line.left) / W, 1.0 - double(b) / H, double(line.right - line.left) / W, double(b - t) / H);
                o.candidates.push_back({std::move(line.text), line.confidence});
                out.push_back(std::move(o));
            }
        }
        return out;
    }

private:
    // Rows [top, top + height) of the processed image.
    struct Band {
        int top = 0;
        int height = 0;
    };

    // Bands are read in parallel only where each holds enough text to be worth a thread: some
    // five lines of text at the scale the engine reads.
    static constexpr int minBandInkRows = 100;

    // At most four bands on any machine, so that where the cuts fall, and so what is read, does
    // not depend on the number of cores.
    static constexpr std::size_t maxBands = 4;

    // Up to `count` bands holding about equal shares of the rows with ink, cut in the middle of
    // runs of blank rows; the whole image when there is no such cut.
    static std::vector<Band> bandsOf(Pix* pix, std::size_t count) {
        const int width = static_cast<int>(pixGetWidth(pix));
        const int height = static_cast<int>(pixGetHeight(pix));
        const l_uint32* data = pixGetData(pix);
        const int wpl = pixGetWpl(pix);
        // Each column's own background: its most common shade (in steps of eight). Borders, panes
        // and other vertical edges run down their columns and so are background too.
        constexpr int steps = 32;
        std::vector<std::uint32_t> shades(static_cast<std::size_t>(width) * steps, 0);
        for (int y = 0; y < height; ++y) {
            const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
            for (int x = 0; x < width; ++x) ++shades[static_cast<std::size_t>(x) * steps + (GET_DATA_BYTE(line, x) >> 3)];
        }
        std::vector<int> background(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x) {
            const auto column = shades.begin() + static_cast<std::ptrdiff_t>(x) * steps;
            background[static_cast<std::size_t>(x)] = int(std::max_element(column, column + steps) - column) * 8 + 4;
        }
        // A row is blank when every pixel is near its column's background.
        std::vector<char> blank(static_cast<std::size_t>(height));
        // inked[y]: rows with ink above row y.
        std::vector<int> inked(static_cast<std::size_t>(height) + 1, 0);
        for (int y = 0; y < height; ++y) {
            const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
            bool clear = true;
            for (int x = 0; x < width && clear; ++x)
                clear = std::abs(int(GET_DATA_BYTE(line, x)) - background[static_cast<std::size_t>(x)]) <= 16;
            blank[static_cast<std::size_t>(y)] = clear;
            inked[static_cast<std::size_t>(y) + 1] = inked[static_cast<std::size_t>(y)] + (clear ? 0 : 1);
        }
        const int ink = inked.back();
        count = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, ink / minBandInkRows)));
        if (count <= 1) return {Band{0, height}};
        // The middle of each run of blank rows between rows with ink, top to bottom.
        std::vector<int> cuts;
        for (int y = 0; y < height;) {
            if (!blank[static_cast<std::size_t>(y)]) {
                ++y;
                continue;
            }
            int end = y;
            while (end < height && blank[static_cast<std::size_t>(end)]) ++end;
            const int cut = (y + end) / 2;
            if (inked[static_cast<std::size_t>(cut)] > 0 && inked[static_cast<std::size_t>(cut)] < ink) cuts.push_back(cut);
            y = end;
        }
        std::vector<Band> bands;
        int top = 0;
        for (std::size_t i = 1; i < count; ++i) {
            const long wanted = static_cast<long>(ink) * static_cast<long>(i) / static_cast<long>(count);
            int best = -1;
            for (const int cut : cuts) {
                if (cut <= top) continue;
                const auto distance = [&](int c) { return std::abs(inked[static_cast<std::size_t>(c)] - wanted); };
                if (best < 0 || distance(cut) < distance(best)) best = cut;
            }
            if (best < 0) break;
            bands.push_back(Band{top, best - top});
            top = best;
        }
        bands.push_back(Band{top, height - top});
        return bands;
    }

    // The lines of a band, their boxes in the band's pixels; nothing when the engine refused it.
    static std::optional<std::vector<RecognizedLine>> readBand(tesseract::TessBaseAPI& api, Pix* pix, int resolution) {
        InlineParallelRegions inlineRegions;
        api.SetPageSegMode(tesseract::PSM_AUTO);
        api.SetImage(pix);
        api.SetSourceResolution(resolution);
        if (api.Recognize(nullptr) != 0) {
            api.Clear();
            return std::nullopt;
        }
        std::vector<RecognizedLine> out;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!text) continue;
                std::string line(text.get());
                while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
                std::size_t lead = 0;
                while (lead < line.size() && line[lead] == ' ') ++lead;
                line.erase(0, lead);
                if (line.empty()) continue;
                RecognizedLine found;
                if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &found.left, &found.top, &found.right, &found.bottom)) continue;
                found.text = std::move(line);
                found.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0, 0.0, 1.0);
                out.push_back(std::move(found));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        api.Clear();
        return out;
    }

    // A grey image's pixels, row after row, without the rows' padding.
    static std::vector<std::uint8_t> grayRows(Pix* pix) {
        const int width = static_cast<int>(pixGetWidth(pix));
        const int height = static_cast<int>(pixGetHeight(pix));
        const l_uint32* data = pixGetData(pix);
        const int wpl = pixGetWpl(pix);
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        std::uint8_t* out = rows.data();
        for (int y = 0; y < height; ++y) {
            const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
            for (int x = 0; x < width; ++x) *out++ = static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
        }
        return rows;
    }

    // The image over white, one grey byte per pixel.
    static Pix* toGray(const Image& image) {
        Pix* pix = pixCreate(image.width, image.height, 8);
        if (!pix) return nullptr;
        l_uint32* data = pixGetData(pix);
        const int wpl = pixGetWpl(pix);
        for (int y = 0; y < image.height; ++y) {
            l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
            for (int x = 0; x < image.width; ++x) {
                const std::uint8_t* p = image.pixel(x, y);
                const int value = (p[0] + p[1] + p[2]) / 3 + (255 - p[3]);
                SET_DATA_BYTE(line, x, std::min(value, 255));
            }
        }
        return pix;
    }

    std::unique_ptr<tesseract::TessBaseAPI> acquire(const std::string& key, const std::string& languages, bool correction) {
        {
            std::lock_guard lock(mutex_);
            auto& idle = idle_[key];
            if (!idle.empty()) {
                auto api = std::move(idle.back());
                idle.pop_back();
                return api;
            }
        }
        // The engine's own log goes nowhere. Its file is a setting of the whole library, not of
        // one engine, and engines start on several threads at once: it is set once, before any.
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            tesseract::TessBaseAPI settings;
            settings.SetVariable("debug_file", "/dev/null");
        });
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        // Without language correction the dictionaries are not loaded, so what is read is what is
        // on the screen.
        std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
        std::vector<std::string> values = {correction ? "1" : "0", correction ? "1" : "0"};
        if (api->Init(tessdataFolder().c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
            return nullptr;
        return api;
    }

    void release(const std::string& key, std::unique_ptr<tesseract::TessBaseAPI> api) {
        std::lock_guard lock(mutex_);
        auto& idle = idle_[key];
        if (idle.size() < 4) idle.push_back(std::move(api));
    }

    std::mutex mutex_;
    std::map<std::string, std::vector<std::unique_ptr<tesseract::TessBaseAPI>>> idle_;
    // Four reads' worth of bands.
    RecognizedBands recognized_{4 * maxBands};
};

}  // namespace

TextRecognizer& LinuxDesktop::textRecognizer() {
    // Kept for the process: engines may still be in use by other threads at exit.
    static TesseractRecognizer* recognizer = new TesseractRecognizer();
    return *recognizer;
}

std::int32_t LinuxDesktop::currentProcessIdentifier() { return static_cast<std::int32_t>(::getpid()); }

}  // namespace platform
