#pragma once

namespace qv {

// Standard input and output carry the test driver's JSON lines as bytes:
// on Windows the C runtime would otherwise turn each "\n" written into
// "\r\n" and drop a Ctrl+Z read. Call before the first read or write.
void use_binary_stdio();

}  // namespace qv
