// The parts of the Secret Service item API that need no service. Everything that talks to a real
// service is in keyring/SecretServiceKeyringTest.cpp.

#include "security/LibsecretSecItemApi.h"

#include <gtest/gtest.h>

namespace druvel::security {
namespace {

TEST(LibsecretSecItemApi, RefusesNamesTheServiceCannotCarryBeforeConnecting) {
    LibsecretSecItemApi api;
    for (const std::string& bad : {std::string("bad\xff"), std::string("nul\0inside", 10)}) {
        SecItemQuery query;
        query.service = bad;
        query.account = "account";
        EXPECT_EQ(api.add(query), LibsecretSecItemApi::invalidParameters);
        EXPECT_EQ(api.copyMatching(query).status, LibsecretSecItemApi::invalidParameters);
        EXPECT_EQ(api.update(query, SecItemUpdateAttributes{Bytes{1}, std::nullopt}), LibsecretSecItemApi::invalidParameters);
        EXPECT_EQ(api.deleteItem(query), LibsecretSecItemApi::invalidParameters);

        query.service = "service";
        query.account = bad;
        EXPECT_EQ(api.deleteItem(query), LibsecretSecItemApi::invalidParameters);
    }
}

TEST(LibsecretSecItemApi, LabelNamesTheProgramServiceAndAccount) {
    EXPECT_EQ(LibsecretSecItemApi::itemLabel("com.druvel.identity", "static-curve25519-v1"),
              "Druvel (com.druvel.identity, static-curve25519-v1)");
}

} // namespace
} // namespace druvel::security
