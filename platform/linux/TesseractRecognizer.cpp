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

#include "platform/desktop/TextRecognition.hpp"
#include "platform/linux/DesktopServices.hpp"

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
// through the runtime's own call, found where the engine already loaded the runtime.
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

// Recognition engines are slow to start (the language model loads), so idle ones are kept per
// configuration and reused; one engine serves one call at a time.
class TesseractRecognizer final : public TextRecognizer {
public:
    std::expected<std::vector<TextObservation>, TextRecognitionError> recognize(const Image& image,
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
        api->SetPageSegMode(tesseract::PSM_AUTO);
        api->SetImage(processed);
        api->SetSourceResolution(static_cast<int>(72 * perPoint * factor));
        std::vector<TextObservation> out;
        if (api->Recognize(nullptr) == 0) {
            std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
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
                    int l = 0, t = 0, r = 0, b = 0;
                    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) continue;
                    TextObservation o;
                    o.boundingBox = Rect::make(double(l) / W, 1.0 - double(b) / H, double(r - l) / W, double(b - t) / H);
                    o.candidates.push_back({line, std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0, 0.0, 1.0)});
                    out.push_back(std::move(o));
                } while (it->Next(tesseract::RIL_TEXTLINE));
            }
        }
        api->Clear();
        pixDestroy(&processed);
        release(key, std::move(api));
        return out;
    }

private:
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
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        // Without language correction the dictionaries are not loaded, so what is read is what is
        // on the screen.
        std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "debug_file"};
        std::vector<std::string> values = {correction ? "1" : "0", correction ? "1" : "0", "/dev/null"};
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
};

}  // namespace

TextRecognizer& LinuxDesktop::textRecognizer() {
    // Kept for the process: engines may still be in use by other threads at exit.
    static TesseractRecognizer* recognizer = new TesseractRecognizer();
    return *recognizer;
}

std::int32_t LinuxDesktop::currentProcessIdentifier() { return static_cast<std::int32_t>(::getpid()); }

}  // namespace platform
