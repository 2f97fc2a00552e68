#pragma once
// A stand-in Orvanne service on loopback for each test, with the client pointed at it.

#include "GlimmerlinkKit/service/http_exchange.h"
#include "GlimmerlinkKit/service/orvanne_account.h"
#include "GlimmerlinkKit/service/orvanne_api.h"
#include "tools/devservice/dev_service.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace glimmerlink::OrvanneAPI {
inline void PrintTo(const Failure& f, std::ostream* os)
{
    *os << "OrvanneAPI::Failure(" << int(f.kind) << ", " << f.status << ")";
}
} // namespace glimmerlink::OrvanneAPI

namespace glimmerlink::OrvanneAccount {
inline void PrintTo(const Failure& f, std::ostream* os)
{
    *os << "OrvanneAccount::Failure(" << int(f.kind) << ", \"" << f.detail.toStdString() << "\")";
}
} // namespace glimmerlink::OrvanneAccount

namespace glimmerlink::testing {

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listenLoopback());
        api.emplace("ORVANNE_API", service.base().toString().toUtf8());
    }
    void TearDown() override
    {
        service::setWaitHook({});
        // A request that timed out is still being wound down on Qt's network thread for a
        // moment; the process must not end in the middle of that.
        QDeadlineTimer settled(300);
        while (!settled.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // The link key of a freshly redeemed code.
    QString linkKey();

    orvanne::devservice::DevService service;
    std::optional<ScopedEnv> api;
};

// The failure of type E that a task ends with, or nothing when it succeeds. The exception is
// caught inside a coroutine: QCoro::waitFor itself never returns from a task that throws.
template <class E, class T>
QCoro::Task<std::optional<E>> caught(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const E& failure) {
        co_return failure;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected failure: " << other.what();
    }
    co_return std::nullopt;
}

template <class E, class T>
std::optional<E> failureOf(QCoro::Task<T> task)
{
    return QCoro::waitFor(caught<E>(std::move(task)));
}

} // namespace glimmerlink::testing
