#pragma once

#include <functional>

namespace orvanne {

// Turns SIGTERM and SIGINT (the session ending, kill, Ctrl-C) into a call on the main thread,
// so the companion quits the same way as from its panel.
void onTermination(std::function<void()> quit);

} // namespace orvanne
