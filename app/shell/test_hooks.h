#pragma once
// Test-only build (quarvelin-vpn-testhooks): never part of the shipped program.
#include <webkit2/webkit2.h>

namespace qv {

// QV_TEST_SCRIPT: the body of an async function run in the page once it has
// loaded; its result goes to standard output as "QV_TEST_RESULT <json>" (or
// "QV_TEST_ERROR <text>"). Also prints "QV_TEST_PAGE_READY <unix ns>" once the
// page's own script has run, for the start-up benchmark.
void install_test_hooks(WebKitWebView* view);

}  // namespace qv
