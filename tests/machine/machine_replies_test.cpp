#include "OrvanneCompanion/machine/machine_replies.h"

#include <gtest/gtest.h>

using namespace orvanne;

namespace {

struct PairingCase {
    const char* name;
    int status;
    QByteArray body;
    PairingReply::Kind kind;
};

void PrintTo(const PairingCase& row, std::ostream* out)
{
    *out << row.name;
}

class PairingReplies : public ::testing::TestWithParam<PairingCase> { };

TEST_P(PairingReplies, GiveCredentialsOnlyForTwoStringsUnderA200)
{
    const PairingCase& row = GetParam();
    const PairingReply reply = readPairingReply(row.status, row.body);
    EXPECT_EQ(reply.kind, row.kind);
    if (row.kind == PairingReply::Kind::paired) {
        EXPECT_EQ(reply.deviceId, QStringLiteral("dev_1"));
        EXPECT_EQ(reply.deviceToken, QStringLiteral("dt_1"));
    } else {
        EXPECT_TRUE(reply.deviceId.isEmpty() && reply.deviceToken.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machine, PairingReplies,
    ::testing::Values(
        PairingCase{"Paired", 200, R"({"deviceId":"dev_1","deviceToken":"dt_1"})", PairingReply::Kind::paired},
        PairingCase{"OtherMembersIgnored", 200, R"({"x":[1],"deviceToken":"dt_1","deviceId":"dev_1"})",
                    PairingReply::Kind::paired},
        PairingCase{"ForbiddenEvenWithCredentials", 403, R"({"deviceId":"dev_1","deviceToken":"dt_1"})",
                    PairingReply::Kind::badCode},
        PairingCase{"NumberAsToken", 200, R"({"deviceId":"dev_1","deviceToken":5})", PairingReply::Kind::failed},
        PairingCase{"MissingId", 200, R"({"deviceToken":"dt_1"})", PairingReply::Kind::failed},
        PairingCase{"AnArray", 200, R"([{"deviceId":"dev_1","deviceToken":"dt_1"}])", PairingReply::Kind::failed},
        PairingCase{"NotJson", 200, "<html>", PairingReply::Kind::failed},
        PairingCase{"Created", 201, R"({"deviceId":"dev_1","deviceToken":"dt_1"})", PairingReply::Kind::failed},
        PairingCase{"Unauthorised", 401, {}, PairingReply::Kind::failed}),
    [](const auto& info) { return std::string(info.param.name); });

struct TicketCase {
    const char* name;
    int status;
    QByteArray body;
    TicketReply::Kind kind;
    const char* failure;
};

void PrintTo(const TicketCase& row, std::ostream* out)
{
    *out << row.name;
}

class TicketReplies : public ::testing::TestWithParam<TicketCase> { };

TEST_P(TicketReplies, GiveATicketOnlyWithAnAbsoluteUrl)
{
    const TicketCase& row = GetParam();
    const TicketReply reply = readTicketReply(row.status, row.body);
    EXPECT_EQ(reply.kind, row.kind);
    EXPECT_EQ(reply.failure, QString::fromLatin1(row.failure));
    if (row.kind == TicketReply::Kind::ticket) {
        EXPECT_EQ(reply.url, QUrl(QStringLiteral("wss://relay.example/base")));
        EXPECT_EQ(reply.ticket, QStringLiteral("tk_1"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machine, TicketReplies,
    ::testing::Values(
        TicketCase{"Ticket", 200, R"({"url":"wss://relay.example/base","ticket":"tk_1"})", TicketReply::Kind::ticket, ""},
        TicketCase{"RevokedWhateverTheBody", 401, R"({"url":"wss://relay.example/base","ticket":"tk_1"})",
                   TicketReply::Kind::revoked, ""},
        TicketCase{"ServerError", 502, {}, TicketReply::Kind::failed, "the ticket request answered 502"},
        TicketCase{"Forbidden", 403, {}, TicketReply::Kind::failed, "the ticket request answered 403"},
        TicketCase{"NumberAsUrl", 200, R"({"url":5,"ticket":"tk_1"})", TicketReply::Kind::failed,
                   "the ticket answer is malformed"},
        TicketCase{"RelativeUrl", 200, R"({"url":"relay/base","ticket":"tk_1"})", TicketReply::Kind::failed,
                   "the ticket answer is malformed"},
        TicketCase{"BrokenUrl", 200, R"({"url":"wss://re lay/%zz","ticket":"tk_1"})", TicketReply::Kind::failed,
                   "the ticket answer is malformed"},
        TicketCase{"MissingTicket", 200, R"({"url":"wss://relay.example/base"})", TicketReply::Kind::failed,
                   "the ticket answer is malformed"},
        TicketCase{"NotJson", 200, "ok", TicketReply::Kind::failed, "the ticket answer is malformed"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
