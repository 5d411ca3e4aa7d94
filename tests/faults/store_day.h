// A store's night for the fault tests: pending master bills and a day of receipts in the
// store's database, and the comparison that proves a night arrived whole.
#pragma once

#include <string>

#include "tests/support/store_fixture.h"

namespace du::test {

inline constexpr const char* kFaultDay = "2026/12/15";

// Master bills of sale type 0 (some already uploaded, and on the server too) and receipts of
// kFaultDay in all three pairs at till 01, plus a receipt of the day before.
void fillStoreNight(StoreFixture& store, int receipts = 240, int bills = 60);

// Every bill on the server exactly once, value by value as the store holds it, and marked "Y"
// at the store; every row of the day on the server as the store holds it, and nothing else of
// the day. Adds a test failure for each difference.
void expectNightArrivedWhole(StoreFixture& store);

// The store's bills not marked "Y".
int unmarkedBills(StoreFixture& store);

}  // namespace du::test
