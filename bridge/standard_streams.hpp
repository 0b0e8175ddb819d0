#pragma once

namespace zelmor::bridge {

// Points the process's standard error at the null device. The bridge reports only exit codes and
// reply codes; this keeps any library's diagnostics from reaching the app.
void discardStandardError();

}  // namespace zelmor::bridge
