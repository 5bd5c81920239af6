#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlow::devtools {

// A stand-in for the makers' services on this machine, for trying the app without them: the REST
// API, the LLM proxy, the web sign-in page and the distribution host, all on 127.0.0.1. Answers are
// canned; the proxy picks a continuation by the draft's last word and echoes the request's first
// placeholder, so the app's restoring shows. It logs no tokens and is never part of the app.
//
// Paths: the REST API and the proxy under "/api/", the web app under "/web/", the manifest at
// "/dist/manifest.json" and the masking model under "/dist/models/gliner/".
class DevBackend {
public:
    struct Options {
        // The masking model archive served for every name under "/dist/models/gliner/"; none: 404.
        std::optional<std::filesystem::path> modelArchive;
        // The build the manifest offers: the running app's, so no update is ever newer.
        std::int64_t offeredBuild = 0;
        std::string offeredVersion = "0.0.0";
    };

    explicit DevBackend(Options options);
    ~DevBackend();
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;

    // Binds 127.0.0.1 (port 0: a free one) and serves on a thread of its own; the port, or
    // nothing when it could not bind.
    std::optional<int> start(int port = 0);
    void stop();
    int port() const;

    // "http://127.0.0.1:<port>" and the configuration the app reads.
    std::string origin() const;
    std::string restAPIBaseURL() const { return origin() + "/api/"; }
    std::string webAppBaseURL() const { return origin() + "/web/"; }
    std::string manifestURL() const { return origin() + "/dist/manifest.json"; }

    // The bodies of the suggestion requests received, oldest first.
    std::vector<std::string> suggestionRequests() const;

    // The canned continuation for a draft (by its last word), with `placeholder` woven in when
    // the request carried one.
    static std::string continuationFor(std::string_view draft, std::optional<std::string> placeholder);
    // The first "[KEY_N]" placeholder in `text`.
    static std::optional<std::string> firstPlaceholder(std::string_view text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace marlow::devtools
