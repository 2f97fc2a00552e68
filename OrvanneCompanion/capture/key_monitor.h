#pragma once
// Watches the keyboard's modifier keys and reports the full set held after every change.
// The X11 back end is xinput_key_monitor.cpp.

#include <cstdint>
#include <functional>
#include <memory>

namespace orvanne {

// Bits of the modifier word a monitor reports, one per right-hand modifier key.
namespace ModifierFlag {
inline constexpr uint64_t rightOption = 0x40;
inline constexpr uint64_t rightCommand = 0x10;
inline constexpr uint64_t rightControl = 0x2000;
}  // namespace ModifierFlag

class KeyMonitor {
public:
    // Called on the main thread with the modifier word after a modifier key went down or up.
    using Handler = std::function<void(uint64_t flags)>;

    virtual ~KeyMonitor() = default;

    // Key events meant for any application; absent when the platform refuses.
    static std::unique_ptr<KeyMonitor> global(Handler handler);
    // Key events meant for this application's own windows; absent when the platform refuses.
    static std::unique_ptr<KeyMonitor> local(Handler handler);
    // Whether the platform lets the global monitor see other applications' keys.
    static bool trusted();
};

}  // namespace orvanne
