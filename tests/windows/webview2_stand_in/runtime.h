#pragma once
#include "com_object.h"

namespace stand_in {

// The stand-in environment for the program's options, with one reference.
ICoreWebView2Environment* make_environment(const wchar_t* data_folder, ICoreWebView2EnvironmentOptions* options);

// Runs one command of the test (channel.h). UI thread.
void run_command(const Json& command);

}  // namespace stand_in
