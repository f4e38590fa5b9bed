#pragma once
// Test-only build (quarvelin-vpn-testhooks): never part of the shipped program.
#include <webkit2/webkit2.h>

namespace qv {

// QV_TEST_SCRIPT: the body of an async function run in the page once it has
// loaded; its result goes to standard output as "QV_TEST_RESULT <json>" (or
// "QV_TEST_ERROR <text>"). Also prints "QV_TEST_PAGE_READY <unix ns>" once the
// page's own script has run, for the start-up benchmark.
// QV_TEST_EVAL_STDIN=1: runs scripts read from standard input at any time.
// QV_TEST_DIALOG_ANSWERS: describes the program's dialogs and answers them.
// (Both in detail in test_hooks.cpp.)
void install_test_hooks(WebKitWebView* view);

}  // namespace qv
