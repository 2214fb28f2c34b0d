#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace quorlan {

// The history file's tables. Every echo is a short row of `echoes` (why a failure failed
// lives in `failures`); triggers keep per-minute and per-hour rollups of them in the same
// transaction; `tiers` says from when on each kind of row is held, since older rows of it
// were pruned or thinned away.
//
// Creates what is missing and turns a file of the earlier layout (one wide `samples` row
// per echo) into this one in place, keeping its data. False on failure; SQLite's error
// stands on the connection.
bool createOrUpgradeSchema(sqlite3* db);
bool hasColumn(sqlite3* db, const char* table, const char* column);

// The three tiers, by their name in `tiers`.
enum class Tier { Echoes, Minutes, Hours };
const char* tierName(Tier tier);
std::int64_t tierBucketMs(Tier tier);  // 0 for echoes: a row per echo
const char* tierTable(Tier tier);
const char* tierKey(Tier tier);  // the column after `site` in the table's key

// A TTL is stored as its distance from 64, which the usual 64 of Linux hosts makes 0,
// a value SQLite stores in no bytes at all.
inline std::int64_t storedTtl(int ttl) { return 64 - ttl; }
inline int ttlOfStored(std::int64_t stored) { return static_cast<int>(64 - stored); }

}  // namespace quorlan
