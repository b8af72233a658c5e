#include "core/xqvRules/RulesVersion.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/xqvOptions/xqvOptions.h"
#include "shared/RegistryCalls/RegVariant.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "support/TestEnv.h"

namespace xqvRules {
namespace {

using RegistryCalls::HKEY_CURRENT_USER;
using RegistryCalls::TRegKind;
using RegistryCalls::TRegVariant;
using xqvOptions::kOptionsKey;
using xqvOptions::TOptions;

// The rules unit keeps FLQNEV without the options store: both must read the
// same value from whatever is stored, and each must read what the other wrote.
TEST(RulesVersion, ReadsAndStoresFLQNEVAsTheOptionsStoreDoes) {
    testsupport::TestEnv env;
    struct Case {
        const char* name;
        std::optional<TRegVariant> stored;  // none: missing
        TRegKind kind;
        int32_t read;
    };
    const Case cases[] = {
        {"missing", std::nullopt, TRegKind::Integer, 100},
        {"a number", TRegVariant(int32_t{215}), TRegKind::Integer, 215},
        {"text", TRegVariant(std::string("105")), TRegKind::String, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryCalls::DeleteRegistryValue(HKEY_CURRENT_USER, kOptionsKey, "FLQNEV");
        if (c.stored) {
            ASSERT_TRUE(RegistryCalls::SetRegistryValue(HKEY_CURRENT_USER, kOptionsKey, true,
                                                        c.kind, "FLQNEV", *c.stored));
        }
        EXPECT_EQ(StoredRulesVersion(), c.read);
        EXPECT_EQ(StoredRulesVersion(), TOptions::GetEngineVersion());
    }
    StoreRulesVersion(130);
    EXPECT_EQ(TOptions::GetEngineVersion(), 130);
    TOptions::SetEngineVersion(140);
    EXPECT_EQ(StoredRulesVersion(), 140);
}

}  // namespace
}  // namespace xqvRules
