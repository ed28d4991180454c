// Migrations of the persisted Matter data from older layouts, applied once each at start-up in
// the order of their numbers; the highest number applied is kept as a counter.
#pragma once

#include <stdint.h>

namespace chip {
namespace DeviceLayer {
namespace Silabs {

class MigrationManager {
public:
    static constexpr uint32_t kMigrationCount = 4;

    static void applyMigrations();

    // The key-value map of the old layout (120 names of 33 bytes) rewritten as hashes, each
    // slot's object as name and value.
    static void MigrateKvsMap();
    static void MigrateDacProvider();
    static void MigrateCounterConfigs();
    static void MigrateHardwareVersion();
};

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
