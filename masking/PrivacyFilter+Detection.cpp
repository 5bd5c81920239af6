// Detection: words, tokens, windows, one model run per window, and decoding spans.
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "masking/PrivacyFilter+Runtime.hpp"
#include "masking/UserNameMask.hpp"
#include "platform/foundation/Text.hpp"

namespace Hushmark {

namespace Text = platform::Text;

namespace {
double millisecondsSince(const std::shared_ptr<const platform::Clock>& clock, platform::MonoTime start) {
    return std::chrono::duration<double, std::milli>(clock->monotonicNow() - start).count();
}
}  // namespace

// Splits on whitespace and gives each word its half-open range in graphemes, not bytes. For "Hi
// Bob" the words are Hi at 0 to 2 and Bob at 3 to 6. Byte offsets serve only to cut the word out
// of the text; the spans found later are expressed in these grapheme positions.
std::vector<PrivacyFilter::Word> PrivacyFilter::splitWords(std::string_view text) {
    std::vector<Word> words;
    std::int64_t index = 0;
    std::optional<std::size_t> wordByte;
    std::int64_t wordChar = 0;
    std::size_t end = 0;
    Text::forEachGrapheme(text, [&](std::string_view character, std::size_t offset) {
        if (Text::isWhitespace(character)) {
            if (wordByte) words.push_back({std::string(text.substr(*wordByte, offset - *wordByte)), wordChar, index});
            wordByte.reset();
        } else if (!wordByte) {
            wordByte = offset;
            wordChar = index;
        }
        ++index;
        end = offset + character.size();
        return true;
    });
    // A word that runs to the end of the text has no whitespace after it to close it, so it is
    // added here.
    if (wordByte) words.push_back({std::string(text.substr(*wordByte, end - *wordByte)), wordChar, index});
    return words;
}

// Each grapheme needs at least one emoji scalar, so joiners and variation selectors inside a
// cluster do no harm. ASCII is left out because Unicode gives digits, # and * the emoji property
// too, and a number such as 42 would otherwise pass as emoji. An empty word is not emoji.
bool PrivacyFilter::isEmojiOnly(std::string_view word) {
    bool all = !word.empty();
    Text::forEachGrapheme(word, [&](std::string_view character, std::size_t) {
        bool emoji = false;
        for (char32_t c : Text::scalars(character))
            if (c > 0x7F && u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI)) emoji = true;
        all = all && emoji;
        return all;
    });
    return all;
}

// Packs words greedily into windows of at most capacity tokens and returns inclusive word ranges.
// Neighbouring windows share up to maxWidth - 1 words, so that a name lying across a boundary is
// seen whole by the next window. With counts 3, 3, 3, 3, capacity 9 and maxWidth 3 the ranges are
// 0 to 2 and 1 to 3. No words give no windows; a capacity below one gives no plan.
std::optional<std::vector<PrivacyFilter::WindowRange>> PrivacyFilter::planWindowRanges(
    const std::vector<std::int64_t>& tokenCounts, std::int64_t capacity, std::int64_t maxWidth) {
    if (capacity < 1) return std::nullopt;
    std::vector<WindowRange> windows;
    const std::size_t count = tokenCounts.size();
    std::size_t s = 0;
    while (s < count) {
        std::size_t e = s;
        std::int64_t sum = 0;
        while (e < count && sum + tokenCounts[e] <= capacity) sum += tokenCounts[e++];
        if (e == s) return std::nullopt;  // one word alone exceeds a window
        windows.push_back({s, e - 1});
        if (e == count) break;
        // The overlap is at most one word less than the window, so the next start moves forward by
        // at least one word and the loop ends. A window of one word overlaps by nothing.
        const std::int64_t overlap = std::min<std::int64_t>(std::int64_t(e - s) - 1, maxWidth - 1);
        s = std::max<std::size_t>(e - std::size_t(std::max<std::int64_t>(overlap, 0)), s + 1);
    }
    return windows;
}

// Lists a full grid of maxWidth candidates per starting word, as inclusive word pairs, and masks
// out those that run past the last word. Two words with maxWidth 3 give (0,0) (0,1) (0,2) (1,1)
// (1,2) (1,3) and the mask 1 1 0 1 0 0. The invalid pairs must stay, because runWindow finds a
// candidate's logits by its place in the grid.
std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> PrivacyFilter::generateSpans(std::int64_t numWords,
                                                                                             std::int64_t maxWidth) {
    std::vector<std::int64_t> spans, mask;
    spans.reserve(std::size_t(std::max<std::int64_t>(numWords * maxWidth * 2, 0)));
    for (std::int64_t i = 0; i < numWords; ++i) {
        for (std::int64_t j = 0; j < maxWidth; ++j) {
            spans.push_back(i);
            spans.push_back(i + j);
            mask.push_back(i + j < numWords ? 1 : 0);
        }
    }
    return {std::move(spans), std::move(mask)};
}

std::optional<std::vector<PrivacyFilter::TokenizedWord>> PrivacyFilter::tokenize(const std::vector<Word>& words,
                                                                                  const Tokenizer& tokenizer) {
    std::vector<TokenizedWord> out;
    out.reserve(words.size());
    for (const Word& word : words) {
        // The model was never shown emoji; a word of emoji only stands in as a hyphen.
        auto ids = tokenizer.encode(isEmojiOnly(word.text) ? std::string_view("-") : std::string_view(word.text));
        if (!ids) {
            log_.error("privacy: cannot tokenize the input: %{public}s — dropping", ids.error().describe());
            return std::nullopt;
        }
        out.push_back({word, std::move(*ids)});
    }
    return out;
}

// Counts the tokens buildInputs puts around the words, and has to change together with it. Two
// labels of one and two tokens cost 3 + (1 + 1) + (1 + 2) = 8. The sum is remembered only once all
// labels have been encoded.
std::optional<std::int64_t> PrivacyFilter::preambleTokenCount(const Tokenizer& tokenizer) {
    if (cachedPreambleTokens_) return cachedPreambleTokens_;
    std::int64_t count = 3;  // class token, end-of-labels marker, separator
    for (const std::string& label : piiLabels_) {
        auto ids = tokenizer.encode(label);
        if (!ids) {
            log_.error("privacy: cannot tokenize the input: %{public}s — dropping", ids.error().describe());
            return std::nullopt;
        }
        // The extra one is the entity marker pushed in front of each label.
        count += 1 + std::int64_t(ids->size());
    }
    cachedPreambleTokens_ = count;
    return count;
}

std::optional<std::vector<std::vector<PrivacyFilter::TokenizedWord>>> PrivacyFilter::planWindows(
    const std::vector<TokenizedWord>& words, std::int64_t capacity) const {
    std::vector<std::int64_t> counts;
    counts.reserve(words.size());
    for (const auto& w : words) counts.push_back(std::int64_t(w.tokens.size()));
    auto ranges = planWindowRanges(counts, capacity, maxWidth_);
    if (!ranges) return std::nullopt;
    std::vector<std::vector<TokenizedWord>> windows;
    // The range's last word is inclusive, hence the + 1 for the end iterator. Words in an overlap
    // are copied into both windows.
    for (const WindowRange& r : *ranges) windows.emplace_back(words.begin() + long(r.first), words.begin() + long(r.last) + 1);
    return windows;
}

// Lays out the class token, each label behind its entity marker, the end-of-labels marker, the
// words and a final separator. The ids and the words mask grow together through push, so both have
// one entry per token.
std::optional<PrivacyFilter::WindowInputs> PrivacyFilter::buildInputs(const std::vector<TokenizedWord>& words,
                                                                      const Tokenizer& tokenizer) {
    if (!runtime_->labelTokens) {
        std::vector<std::vector<std::int64_t>> labels;
        for (const std::string& label : piiLabels_) {
            auto ids = tokenizer.encode(label);
            if (!ids) {
                log_.error("privacy: cannot tokenize the input: %{public}s — dropping", ids.error().describe());
                return std::nullopt;
            }
            labels.push_back(std::move(*ids));
        }
        // Stored after the loop, so a failed encoding does not leave a partial label list for the
        // next window to use.
        runtime_->labelTokens = std::move(labels);
    }
    WindowInputs in;
    auto push = [&](std::int64_t id, std::int64_t wordIndex) {
        in.inputIds.push_back(id);
        in.wordsMask.push_back(wordIndex);
    };
    push(clsTokenId, 0);
    for (const auto& label : *runtime_->labelTokens) {
        push(entTokenId, 0);
        for (auto id : label) push(id, 0);
    }
    push(entSepTokenId, 0);
    // Only the first token of a word carries its number, counted from 1; zero marks the word's
    // other tokens and the preamble. Words of two and one tokens give 1, 0, 2.
    for (std::size_t i = 0; i < words.size(); ++i)
        for (std::size_t t = 0; t < words[i].tokens.size(); ++t) push(words[i].tokens[t], t == 0 ? std::int64_t(i) + 1 : 0);
    push(sepTokenId, 0);
    in.textLength = std::int64_t(words.size());
    return in;
}

// Runs the model on one window and returns spans in positions of the whole text, because each word
// brings its original range with it. No result means the window was not examined; an empty list
// means that nothing passed the threshold.
std::optional<std::vector<PrivacyFilter::Span>> PrivacyFilter::runWindow(const std::vector<TokenizedWord>& words,
                                                                         std::size_t index, std::size_t count) {
    const auto start = clock_->monotonicNow();
    auto inputs = buildInputs(words, *runtime_->tokenizer);
    if (!inputs) return std::nullopt;
    const auto L = std::int64_t(inputs->inputIds.size());
    // Checks the sequence actually built, not the estimate the windows were planned with, before
    // the model sees it.
    if (L > maxSequenceLength_) {
        log_.error("privacy: window %{public}ld is %{public}ld tokens, over the model's %{public}ld-token window — "
                   "dropping rather than masking partially",
                   std::int64_t(index), L, maxSequenceLength_);
        return std::nullopt;
    }
    const auto n = std::int64_t(words.size());
    const std::int64_t W = maxWidth_;
    const auto C = std::int64_t(piiLabels_.size());
    auto [spanIdx, spanMask] = generateSpans(n, W);
    // The batch holds a single window without padding, so attention is on for each token.
    std::vector<std::int64_t> attention(std::size_t(L), 1);
    std::vector<std::int64_t> textLengths{inputs->textLength};

    std::vector<Span> spans;
    std::size_t candidateCount = 0;
    std::vector<std::size_t> perLabel(std::size_t(std::max<std::int64_t>(C, 0)), 0);
    // Emoji-only words, tested once per word: textWords[w] counts the words before w that are not
    // emoji only, so a span is all emoji when its range adds none.
    std::vector<std::int64_t> textWords(std::size_t(n) + 1, 0);
    // For a word, an emoji and a word the counts are 0, 1, 1, 2. The span over the emoji alone
    // compares 1 with 1 and is dropped; the span over all three words compares 2 with 0 and stays.
    for (std::int64_t w = 0; w < n; ++w)
        textWords[std::size_t(w) + 1] = textWords[std::size_t(w)] + (isEmojiOnly(words[std::size_t(w)].word.text) ? 0 : 1);
    try {
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        const std::array<std::int64_t, 2> tokenShape{1, L};
        const std::array<std::int64_t, 2> lengthShape{1, 1};
        const std::array<std::int64_t, 3> spanShape{1, n * W, 2};
        const std::array<std::int64_t, 2> maskShape{1, n * W};
        // These tensors refer to the vectors' memory without copying it, so the vectors must stay
        // alive and unresized until Run returns.
        std::array<Ort::Value, 6> values{
            Ort::Value::CreateTensor<std::int64_t>(memory, inputs->inputIds.data(), inputs->inputIds.size(), tokenShape.data(), 2),
            Ort::Value::CreateTensor<std::int64_t>(memory, attention.data(), attention.size(), tokenShape.data(), 2),
            Ort::Value::CreateTensor<std::int64_t>(memory, inputs->wordsMask.data(), inputs->wordsMask.size(), tokenShape.data(), 2),
            Ort::Value::CreateTensor<std::int64_t>(memory, textLengths.data(), textLengths.size(), lengthShape.data(), 2),
            Ort::Value::CreateTensor<std::int64_t>(memory, spanIdx.data(), spanIdx.size(), spanShape.data(), 3),
            Ort::Value::CreateTensor<std::int64_t>(memory, spanMask.data(), spanMask.size(), maskShape.data(), 2),
        };
        // The names pair with the tensors above by position, so reordering one list means
        // reordering the other.
        static constexpr const char* inputNames[] = {"input_ids",    "attention_mask", "words_mask",
                                                     "text_lengths", "span_idx",       "span_mask_int64"};
        static constexpr const char* outputNames[] = {"logits"};
        auto outputs = runtime_->session->Run(Ort::RunOptions{nullptr}, inputNames, values.data(), values.size(),
                                              outputNames, 1);
        if (outputs.empty() || !outputs[0].IsTensor()) {
            log_.error("privacy: no logits output");
            return std::nullopt;
        }
        const auto info = outputs[0].GetTensorTypeAndShapeInfo();
        // GetTensorData does not convert elements, so another type would be read as meaningless
        // floats. The throw is caught below and fails the window.
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
            throw std::runtime_error("the logits output does not hold 32-bit floats");
        const auto F = std::int64_t(info.GetElementCount());
        const float* logits = outputs[0].GetTensorData<float>();
        for (std::int64_t i = 0; i < n; ++i) {
            for (std::int64_t j = 0; j < W && i + j < n; ++j) {
                for (std::int64_t k = 0; k < C; ++k) {
                    // The logits are read as one flat array ordered by starting word, width and
                    // label, matching the generateSpans grid. With W = 3 and C = 2, word 1, width
                    // index 2 and label 1 are at (1 * 3 + 2) * 2 + 1 = 11.
                    const std::int64_t at = (i * W + j) * C + k;
                    if (at >= F) continue;
                    // Each label has its own sigmoid instead of sharing a softmax, so one range
                    // can be reported under several labels. A logit of 0 gives 0.5.
                    const float probability = 1.0f / (1.0f + std::exp(-logits[at]));
                    // A probability equal to the threshold is not reported, nor is NaN, for which
                    // the comparison is false.
                    if (!(probability > threshold_)) continue;
                    // Counted before the emoji test, so the debug line can show more candidates
                    // than the spans returned.
                    ++candidateCount;
                    ++perLabel[std::size_t(k)];
                    // Decode: a span over emoji-only words is dropped.
                    if (textWords[std::size_t(i + j) + 1] == textWords[std::size_t(i)]) continue;
                    spans.push_back({words[std::size_t(i)].word.charStart, words[std::size_t(i + j)].word.charEnd, k});
                }
            }
        }
    } catch (const std::exception& e) {
        log_.error("privacy: inference failed: %{public}s", std::string(e.what()));
        return std::nullopt;
    }
    if (logging_.debug) {
        std::string counts;
        for (std::size_t k = 0; k < perLabel.size(); ++k) {
            if (perLabel[k] == 0) continue;
            if (!counts.empty()) counts += ' ';
            counts += piiLabels_[k] + ":" + std::to_string(perLabel[k]);
        }
        debug("privacy: window " + std::to_string(index + 1) + "/" + std::to_string(count) + ": " +
              std::to_string(candidateCount) + " entities [" + counts + "] " +
              formatted("%.0f", millisecondsSince(clock_, start)) + "ms words=" + std::to_string(n) +
              " seq=" + std::to_string(L));
    }
    return spans;
}

// Returns spans over the text stored in the result, which name masking may have made different
// from the input; positions must be applied to that text. No result means the input was blank or
// could not be examined in full, while a result without spans means that nothing was found.
std::optional<PrivacyFilter::Detection> PrivacyFilter::detectNow(std::string_view input, bool userNameMasking) {
    if (Text::trimmed(input).empty()) return std::nullopt;
    if (!ensureLoaded()) return std::nullopt;
    const auto start = clock_->monotonicNow();
    // Names are replaced before detection, so the words, windows and spans below all refer to the
    // replaced text.
    std::string text = userNameMasking
                           ? UserNameMask::maskContext(input, firstName_, lastName_, senderHeader_, UserNameMask::defaultToken)
                           : std::string(input);
    // When set, this detector takes the place of the tokenizer and model run. Its spans must be
    // non-empty, inside the text in graphemes and carry a known label index; one that does not
    // rejects the whole detection. An end equal to the length is valid because ends are exclusive.
    if (spanDetector_) {
        auto spans = spanDetector_(text);
        if (!spans) return std::nullopt;
        const auto length = std::int64_t(Text::graphemeCount(text));
        for (const Span& span : *spans)
            if (span.start < 0 || span.end > length || span.start >= span.end || span.labelIdx < 0 ||
                span.labelIdx >= std::int64_t(piiLabels_.size()))
                return std::nullopt;
        return Detection{std::move(text), std::move(*spans)};
    }
    const std::vector<Word> words = splitWords(text);
    if (words.empty()) return Detection{std::move(text), {}};
    if (!runtime_->session || !runtime_->tokenizer) return std::nullopt;

    auto tokenized = tokenize(words, *runtime_->tokenizer);
    if (!tokenized) return std::nullopt;
    // The budget covers the words' own tokens, each counted once; label tokens and words repeated
    // in overlaps are not included.
    std::int64_t textTokens = 0;
    for (const auto& w : *tokenized) textTokens += std::int64_t(w.tokens.size());
    if (textTokens > maxInputTokens_) {
        log_.error("privacy: input is %{public}ld tokens, over the configured %{public}ld-token budget — dropping",
                   textTokens, maxInputTokens_);
        return std::nullopt;
    }
    const auto preamble = preambleTokenCount(*runtime_->tokenizer);
    if (!preamble) return std::nullopt;
    // Words get what the preamble leaves over: a window of 100 tokens with a preamble of 8 holds
    // 92. If the labels use up the whole window, the capacity falls below one and planning fails.
    const auto windows = planWindows(*tokenized, maxSequenceLength_ - *preamble);
    if (!windows) {
        log_.error("privacy: cannot fit this input into %{public}ld-token windows — a single word exceeds one whole "
                   "window; dropping",
                   maxSequenceLength_);
        return std::nullopt;
    }
    std::vector<Span> spans;
    for (std::size_t i = 0; i < windows->size(); ++i) {
        auto found = runWindow((*windows)[i], i, windows->size());
        // One failed window fails the input, because its words would otherwise look as if they
        // held nothing to mask.
        if (!found) return std::nullopt;
        // Positions already refer to the whole text and need no shift. A span inside an overlap
        // can be found by both windows and then appears twice.
        spans.insert(spans.end(), found->begin(), found->end());
    }
    if (logging_.debug) {
        debug("privacy: " + std::to_string(spans.size()) + " spans over " + std::to_string(windows->size()) +
              " window(s) " + formatted("%.0f", millisecondsSince(clock_, start)) +
              "ms input=" + std::to_string(Text::graphemeCount(text)) + "chars words=" + std::to_string(words.size()) +
              " textTokens=" + std::to_string(textTokens));
    }
    return Detection{std::move(text), std::move(spans)};
}

}  // namespace Hushmark
