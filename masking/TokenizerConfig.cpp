#include "masking/TokenizerConfig.hpp"

#include "masking/TokenizerConfig+Document.hpp"
#include "platform/foundation/Files.hpp"

namespace Hushmark {

std::expected<TokenizerConfig, TokenizerError> TokenizerConfig::read(const std::filesystem::path& file) {
    auto bytes = platform::Files::read(file);
    if (!bytes) return std::unexpected(TokenizerError{TokenizerError::Kind::fileUnreadable,
                                                      file.string() + " (" + bytes.error().message() + ")"});
    return parse(*bytes, file.filename().string());
}

namespace {

using Json = nlohmann::json;

// Builds the document tree as the library's own parser does, except for "model"."vocab", whose
// [piece, score] pairs go straight into a list of pieces.
class VocabularyCapture {
public:
    explicit VocabularyCapture(TokenizerConfig::Document& document) : document_(document), dom_(document.json, false) {}

    bool null() { return capturing() ? entryFault() : dom_.null(); }
    bool boolean(bool v) { return capturing() ? entryFault() : dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return capturing() ? score(double(v)) : dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return capturing() ? score(double(v)) : dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return capturing() ? score(v) : dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return capturing() ? piece(v) : dom_.string(v); }
    bool binary(Json::binary_t& v) { return capturing() ? entryFault() : dom_.binary(v); }
    bool start_object(std::size_t n) {
        if (capturing()) {
            ++skipped_;
            return entryFault();
        }
        if (depth_ == 1 && key_ == "model") inModel_ = true;
        ++depth_;
        return dom_.start_object(n);
    }
    bool end_object() {
        if (capturing()) {
            --skipped_;
            return true;
        }
        --depth_;
        if (depth_ == 1) inModel_ = false;
        return dom_.end_object();
    }
    bool key(Json::string_t& k) {
        if (capturing()) return true;
        if (depth_ <= 2) key_ = k;
        return dom_.key(k);
    }
    bool start_array(std::size_t n) {
        if (capturing()) {
            if (skipped_ > 0 || entry_) {
                ++skipped_;
                return entryFault();
            }
            entry_ = Entry{};
            return true;
        }
        if (inModel_ && depth_ == 2 && key_ == "vocab") {
            // The tree keeps an empty list in its place.
            document_.vocabulary.emplace();
            document_.vocabularyFault.reset();
            capturing_ = true;
            return dom_.start_array(0) && dom_.end_array();
        }
        ++depth_;
        return dom_.start_array(n);
    }
    bool end_array() {
        if (!capturing()) {
            --depth_;
            return dom_.end_array();
        }
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        if (!entry_) {
            capturing_ = false;  // the end of the vocabulary
            return true;
        }
        if (entry_->fields != 2) entryFault();
        else if (!document_.vocabularyFault) document_.vocabulary->push_back({std::move(entry_->piece), entry_->score});
        entry_.reset();
        ++index_;
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        return dom_.parse_error(position, token, e);
    }
    bool failed() const { return dom_.is_errored(); }

private:
    struct Entry {
        std::string piece;
        double score = 0;
        int fields = 0;  // 1 after the piece, 2 after the score; -1 once malformed
    };
    bool capturing() const { return capturing_; }
    bool piece(Json::string_t& v) {
        if (skipped_ > 0) return true;
        if (!entry_ || entry_->fields != 0) return entryFault();
        entry_->piece = std::move(v);
        entry_->fields = 1;
        return true;
    }
    bool score(double v) {
        if (skipped_ > 0) return true;
        if (!entry_ || entry_->fields != 1) return entryFault();
        entry_->score = v;
        entry_->fields = 2;
        return true;
    }
    // Remembers the first malformed entry; reading goes on so the rest of the file is checked.
    bool entryFault() {
        if (!document_.vocabularyFault) document_.vocabularyFault = "model Unigram vocabulary entry " + std::to_string(index_) +
                                                                    " is not a [piece, score] pair";
        if (entry_) entry_->fields = -1;
        else if (skipped_ == 0) ++index_;  // a scalar where an entry belongs
        return true;
    }

    TokenizerConfig::Document& document_;
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int depth_ = 0;
    std::string key_;
    bool inModel_ = false;
    bool capturing_ = false;
    std::optional<Entry> entry_;
    int skipped_ = 0;
    std::size_t index_ = 0;
};

}  // namespace

std::expected<TokenizerConfig, TokenizerError> TokenizerConfig::parse(std::string_view json, std::string_view name) {
    auto document = std::make_shared<Document>();
    document->name = std::string(name);
    // Numbers too large for 64 bits (the converter's "no limit" model_max_length) parse as floats.
    VocabularyCapture capture(*document);
    const bool parsed = Json::sax_parse(json.begin(), json.end(), &capture, nlohmann::detail::input_format_t::json, true);
    if (!parsed || capture.failed())
        return std::unexpected(TokenizerError{TokenizerError::Kind::malformedJSON, document->name + " is not valid JSON"});
    if (!document->json.is_object())
        return std::unexpected(TokenizerError{TokenizerError::Kind::malformedJSON, document->name + " is not a JSON object"});
    return TokenizerConfig(std::move(document));
}

}  // namespace Hushmark
