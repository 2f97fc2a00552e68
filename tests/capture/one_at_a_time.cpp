// CTest runs every case as its own process, several at once. These cases share one X server
// (windows matching the game, key presses reaching every client) and one sound server (the
// default source), so each process holds a lock on a file of this test run while it runs.

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class OneAtATime : public testing::Environment {
public:
    void SetUp() override
    {
        QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
        if (folder.isEmpty())
            folder = "/tmp";
        m_fd = ::open((folder + "/orvanne-capture-tests.lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(m_fd, 0);
        ASSERT_EQ(::flock(m_fd, LOCK_EX), 0);
    }
    void TearDown() override
    {
        if (m_fd >= 0)
            ::close(m_fd);  // releases the lock
    }

private:
    int m_fd = -1;
};

[[maybe_unused]] testing::Environment* const oneAtATime = testing::AddGlobalTestEnvironment(new OneAtATime);

}  // namespace
