#pragma once
// A read-only sequential device over bytes in memory that hands out at most `step` bytes per
// read (0: all that is asked for), as a pipe does when its writer is slower than its reader.

#include <QIODevice>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace glimmerlink::testing {

class TrickleDevice : public QIODevice {
public:
    TrickleDevice(const uint8_t* data, size_t size, qint64 step) : m_data(data), m_left(size), m_step(step)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* to, qint64 most) override
    {
        const qint64 n = std::min({most, qint64(m_left), m_step > 0 ? m_step : most});
        if (n > 0)
            std::memcpy(to, m_data, size_t(n));
        m_data += n;
        m_left -= size_t(n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const uint8_t* m_data;
    size_t m_left;
    qint64 m_step;
};

} // namespace glimmerlink::testing
