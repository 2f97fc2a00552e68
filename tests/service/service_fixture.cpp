#include "tests/service/service_fixture.h"

#include "GlimmerlinkKit/service/orvanne_api.h"

namespace glimmerlink::testing {

QString ServiceTest::linkKey()
{
    return QCoro::waitFor(OrvanneAPI::redeem(service.issueLinkCode()));
}

} // namespace glimmerlink::testing
