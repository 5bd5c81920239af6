#pragma once
#include "platform/foundation/Log.hpp"

namespace marlow::engine {

// The suggestion engine's "llm" category, shared by its files.
inline const platform::Log& llmLog() {
    static const platform::Log instance("llm");
    return instance;
}

}  // namespace marlow::engine
