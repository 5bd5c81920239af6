/*
 * Holds the last cursor kind set in one atomic, arrow until then.
 */
#include "platform/desktop/Cursor.hpp"

namespace platform::Cursor {

namespace {
std::atomic<CursorKind> gCursor{CursorKind::arrow};
}

void set(CursorKind kind) { gCursor.store(kind); }
CursorKind current() { return gCursor.load(); }

}  // namespace platform::Cursor
