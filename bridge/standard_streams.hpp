#pragma once

namespace zelmor::bridge {

// Prepares the process's standard streams for the bridge's protocol: standard error goes to the
// null device (the bridge reports only exit codes and reply codes, and no library's diagnostics may
// reach the app), and standard input and output carry bytes unchanged (on Windows, no CR LF
// translation of the probe answer).
void prepareStandardStreams();

}  // namespace zelmor::bridge
