#include "shared/RegistrySchema/RegistrySchema.h"

namespace RegistrySchema {

namespace {

constexpr TValueRow kAll[] = {
    kDeleteBlacklisted,
    kUseQuarantine,
    kDisableSplash,
    kAutoUpdate,
    kDontScan,
    kMaxSize,
    kDisplayProgress,
    kShowTooltips,
    kDontStore,
    kMaxSizeDeliveryLog,
    kDeleteFromQuarantine,
    kDeleteFromDeliveryLog,
    kMaxDaysQuarantine,
    kMaxDaysDeliveryLog,
    kPreview,
    kResolveDNS,
    kEngineVersion,
    kLogSessions,
    kDatabaseVersion,
    kSpamCount,
    kHamCount,
    kDispatchHost,
    kBlacklistZone,
    kCipherKeyText,
    kReplacementSender,
    kAccountUID,
    kAccountName,
    kAccountDisplayName,
    kAccountEmail,
    kAccountServer,
    kAccountLocalHost,
    kAccountServerPort,
    kAccountLocalPort,
    kAccountEnabled,
    kOEUID,
    kOESavedServer,
    kOESavedPort,
    kOESwapped,
    kOEEnabled,
    kOEIdentity,
    kOEMark,
};

}  // namespace

std::span<const TValueRow> AllValues() { return kAll; }

}  // namespace RegistrySchema
