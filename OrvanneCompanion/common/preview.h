#pragma once

#include <atomic>

namespace orvanne::Preview {

// Screenshot mode. The --preview-shots command sets it before anything else runs; while it
// is set the credential stores load nothing and the model wires and starts no service, so a
// screenshot never shows (or depends on) the user's own account, keys or game.
inline std::atomic<bool> on{false};

} // namespace orvanne::Preview
